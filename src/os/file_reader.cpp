#include "os/file_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/os.h"

namespace quendral::os {

namespace {

// One range of a regular file read in ranges; written by the thread reading
// it, read by the caller after the join.
struct ByteRange {
  std::uint64_t offset = 0;
  char* at = nullptr;
  std::size_t count = 0;
  std::size_t delivered = 0;
  ErrorNumber error = 0;
};

void ReadRange(const FileReader& reader, ByteRange& range) {
  range.error =
      reader.read_at(reader.handle, range.offset, range.at, range.count, &range.delivered);
}

// How many ranges `size` bytes are read in.
std::size_t RangeCount(const FileReader& reader, std::uint64_t size) {
  if (reader.read_at == nullptr || !reader.threads || size < kRangesFrom) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(reader.threads(), size / kMinRange));
}

// Reads ranges 1 to n-1 on threads of their own and range 0 on the calling
// thread, which also reads every range no thread could be started for.
void ReadRanges(const FileReader& reader, std::vector<ByteRange>& ranges) {
  std::vector<std::unique_ptr<Thread>> helpers;
  const std::size_t started = 1 + StartThreads(
                                      reader.start_thread, ranges.size() - 1,
                                      [&](std::size_t i) -> std::function<void()> {
                                        ByteRange& range = ranges[i + 1];
                                        return [&reader, &range] { ReadRange(reader, range); };
                                      },
                                      &helpers);
  ReadRange(reader, ranges[0]);
  for (std::size_t i = started; i < ranges.size(); ++i) ReadRange(reader, ranges[i]);
  helpers.clear();  // each joins its thread
}

ErrorNumber ReadRegular(ByteBuffer& text, std::uint64_t size, const FileReader& reader) {
  const std::size_t start = text.Size();
  const std::size_t count = static_cast<std::size_t>(size);
  char* const at = text.Extend(count);
  const std::size_t range_count = RangeCount(reader, size);
  if (range_count <= 1) {
    std::size_t delivered = 0;
    ErrorNumber error = reader.read(reader.handle, at, count, &delivered);
    text.Shrink(start + delivered);
    return error;
  }
  // Ranges begin on whole pages of the file.
  constexpr std::size_t kAlign = 64 * 1024;
  const std::size_t step = (count / range_count + kAlign - 1) / kAlign * kAlign;
  std::vector<ByteRange> ranges;
  for (std::size_t offset = 0; offset < count; offset += step) {
    ByteRange range;
    range.offset = offset;
    range.at = at + offset;
    range.count = std::min(step, count - offset);
    ranges.push_back(range);
  }
  ReadRanges(reader, ranges);
  // As one read would: the bytes before the first failure or early end.
  std::size_t delivered = 0;
  ErrorNumber error = 0;
  for (const ByteRange& range : ranges) {
    delivered += range.delivered;
    error = range.error;
    if (error != 0 || range.delivered < range.count) break;
  }
  text.Shrink(start + delivered);
  return error;
}

}  // namespace

ErrorNumber FillBuffer(ByteBuffer& text, bool regular, std::uint64_t size,
                       const FileReader& reader) {
  if (regular) return size == 0 ? 0 : ReadRegular(text, size, reader);
  // No size to go by: growing ranges to the end or to the first NUL byte,
  // where the text ends anyway; so /dev/zero ends at once.
  for (std::size_t range = 64 * 1024;; range = range < 1024 * 1024 ? range * 2 : range) {
    const std::size_t start = text.Size();
    std::size_t delivered = 0;
    char* at = text.Extend(range);
    ErrorNumber error = reader.read(reader.handle, at, range, &delivered);
    text.Shrink(start + delivered);
    if (error != 0) return error;
    if (std::memchr(at, '\0', delivered) != nullptr || delivered < range) return 0;
  }
}

}  // namespace quendral::os
