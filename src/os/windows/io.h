// What the Windows Env's files share: handles owned by their scope, the
// last error as an error number, an entry's kind, whole writes.
#ifndef QUENDRAL_OS_WINDOWS_IO_H_
#define QUENDRAL_OS_WINDOWS_IO_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>

#include "os/os.h"

namespace quendral::os {

// A file handle owned by its scope, as leveldb's ScopedHandle: closed when
// the scope ends, unless Close() did so first and told how it went.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return handle_; }
  // Gives the handle up to the caller, who closes it.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // 0, or the close's error; the handle is gone either way.
  ErrorNumber Close() {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || ::CloseHandle(handle)) return 0;
    return static_cast<ErrorNumber>(::GetLastError());
  }

 private:
  HANDLE handle_;
};

inline ErrorNumber LastError() { return static_cast<ErrorNumber>(::GetLastError()); }

// The existing entry at `path`, opened for `access` beside any other opener.
inline HANDLE OpenShared(const std::string& path, DWORD access,
                         DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// The largest piece handed to one ReadFile or WriteFile call.
inline constexpr std::size_t kMaxTransfer = 1u << 30;

// Writes all `count` bytes to `handle`, however many calls it takes;
// `written` tells how many went.
inline ErrorNumber WriteAll(HANDLE handle, const char* data, std::size_t count,
                            std::size_t* written) {
  *written = 0;
  while (*written < count) {
    DWORD chunk =
        static_cast<DWORD>(count - *written < kMaxTransfer ? count - *written : kMaxTransfer);
    DWORD done = 0;
    if (!::WriteFile(handle, data + *written, chunk, &done, nullptr)) {
      return static_cast<ErrorNumber>(::GetLastError());
    }
    if (done == 0) return ERROR_WRITE_FAULT;
    *written += done;
  }
  return 0;
}

// The kind of an entry with these attributes.
inline EntryKind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory
         : (attributes & FILE_ATTRIBUTE_DEVICE)  ? EntryKind::kOther
                                                 : EntryKind::kRegularFile;
}

}  // namespace quendral::os

#endif  // QUENDRAL_OS_WINDOWS_IO_H_
