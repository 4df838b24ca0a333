#include <cstring>

#include "os/os.h"

namespace quendral::os {

namespace {

Env* g_env = nullptr;  // nullptr: the platform's own

}  // namespace

Env& CurrentEnv() { return g_env != nullptr ? *g_env : PlatformEnv(); }

Env* SetEnv(Env* env) {
  Env* previous = &CurrentEnv();
  g_env = env;
  return previous;
}

ErrorNumber FillBuffer(ByteBuffer& text, bool regular, std::uint64_t size, ReadSome read,
                       std::intptr_t handle) {
  std::size_t start = text.Size();
  std::size_t delivered = 0;
  if (regular) {
    if (size == 0) return 0;
    ErrorNumber error = read(handle, text.Extend(static_cast<std::size_t>(size)),
                             static_cast<std::size_t>(size), &delivered);
    text.Shrink(start + delivered);
    return error;
  }
  // No size to go by: growing pieces to the end or to the first NUL byte,
  // where the text ends anyway; so /dev/zero ends at once.
  for (std::size_t piece = 64 * 1024;; piece = piece < 1024 * 1024 ? piece * 2 : piece) {
    start = text.Size();
    char* at = text.Extend(piece);
    ErrorNumber error = read(handle, at, piece, &delivered);
    text.Shrink(start + delivered);
    if (error != 0) return error;
    if (std::memchr(at, '\0', delivered) != nullptr || delivered < piece) return 0;
  }
}

bool IsExistingFile(const EntryInfo& entry) { return entry.found && !entry.IsDirectory(); }

bool IsExistingFile(const std::string& path) {
  EntryInfo entry;
  return CurrentEnv().LookUp(path, &entry) == 0 && IsExistingFile(entry);
}

}  // namespace quendral::os
