#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "os/file_reader.h"
#include "os/os.h"

namespace quendral::os {

namespace {

// One piece of a regular file read in pieces; written by the thread reading
// it, read by the caller after the join.
struct Piece {
  std::uint64_t offset = 0;
  char* at = nullptr;
  std::size_t count = 0;
  std::size_t delivered = 0;
  ErrorNumber error = 0;
};

void ReadPiece(const FileReader& reader, Piece& piece) {
  piece.error =
      reader.read_at(reader.handle, piece.offset, piece.at, piece.count, &piece.delivered);
}

// How many pieces `size` bytes are read in.
std::size_t PieceCount(const FileReader& reader, std::uint64_t size) {
  if (reader.read_at == nullptr || !reader.threads || size < kPiecesFrom) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(reader.threads(), size / kMinPiece));
}

// Reads pieces 1 to n-1 on threads of their own and piece 0 on the calling
// thread, which also reads every piece no thread could be started for.
void ReadPieces(const FileReader& reader, std::vector<Piece>& pieces) {
  std::vector<std::unique_ptr<Thread>> helpers;
  const std::size_t started = 1 + StartThreads(
                                      reader.start_thread, pieces.size() - 1,
                                      [&](std::size_t i) -> std::function<void()> {
                                        Piece& piece = pieces[i + 1];
                                        return [&reader, &piece] { ReadPiece(reader, piece); };
                                      },
                                      &helpers);
  ReadPiece(reader, pieces[0]);
  for (std::size_t i = started; i < pieces.size(); ++i) ReadPiece(reader, pieces[i]);
  helpers.clear();  // each joins its thread
}

ErrorNumber ReadRegular(ByteBuffer& text, std::uint64_t size, const FileReader& reader) {
  const std::size_t start = text.Size();
  const std::size_t count = static_cast<std::size_t>(size);
  char* const at = text.Extend(count);
  const std::size_t piece_count = PieceCount(reader, size);
  if (piece_count <= 1) {
    std::size_t delivered = 0;
    ErrorNumber error = reader.read(reader.handle, at, count, &delivered);
    text.Shrink(start + delivered);
    return error;
  }
  // Pieces begin on whole pages of the file.
  constexpr std::size_t kAlign = 64 * 1024;
  const std::size_t step = (count / piece_count + kAlign - 1) / kAlign * kAlign;
  std::vector<Piece> pieces;
  for (std::size_t offset = 0; offset < count; offset += step) {
    Piece piece;
    piece.offset = offset;
    piece.at = at + offset;
    piece.count = std::min(step, count - offset);
    pieces.push_back(piece);
  }
  ReadPieces(reader, pieces);
  // As one read would: the bytes before the first failure or early end.
  std::size_t delivered = 0;
  ErrorNumber error = 0;
  for (const Piece& piece : pieces) {
    delivered += piece.delivered;
    error = piece.error;
    if (error != 0 || piece.delivered < piece.count) break;
  }
  text.Shrink(start + delivered);
  return error;
}

}  // namespace

ErrorNumber FillBuffer(ByteBuffer& text, bool regular, std::uint64_t size,
                       const FileReader& reader) {
  if (regular) return size == 0 ? 0 : ReadRegular(text, size, reader);
  // No size to go by: growing pieces to the end or to the first NUL byte,
  // where the text ends anyway; so /dev/zero ends at once.
  for (std::size_t piece = 64 * 1024;; piece = piece < 1024 * 1024 ? piece * 2 : piece) {
    const std::size_t start = text.Size();
    std::size_t delivered = 0;
    char* at = text.Extend(piece);
    ErrorNumber error = reader.read(reader.handle, at, piece, &delivered);
    text.Shrink(start + delivered);
    if (error != 0) return error;
    if (std::memchr(at, '\0', delivered) != nullptr || delivered < piece) return 0;
  }
}

std::size_t StartThreads(const ThreadStarter& start, std::size_t count,
                         const std::function<std::function<void()>(std::size_t)>& work,
                         std::vector<std::unique_ptr<Thread>>* threads) {
  std::size_t started = 0;
  try {
    threads->reserve(threads->size() + count);
    for (; started < count; ++started) {
      std::unique_ptr<Thread> thread;
      if (!start || start(work(started), &thread) != 0) break;
      threads->push_back(std::move(thread));
    }
  } catch (...) {
    // No memory to be had: the caller does the rest.
  }
  return started;
}

bool IsExistingFile(const EntryInfo& entry) { return entry.found && !entry.IsDirectory(); }

bool IsExistingFile(Env& env, const std::string& path) {
  EntryInfo entry;
  return env.LookUp(path, &entry) == 0 && IsExistingFile(entry);
}

}  // namespace quendral::os
