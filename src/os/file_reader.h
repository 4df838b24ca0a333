// FillBuffer: how the platforms' ReadWholeFile reads a file it has opened.
#ifndef QUENDRAL_OS_FILE_READER_H_
#define QUENDRAL_OS_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "os/os.h"

namespace quendral::os {

// For the implementations' ReadWholeFile: how a file open for reading is
// read. `read` reads on from the current position until `count` bytes came
// or the file ended, and says how many came; `read_at` does the same from
// `offset` and may run on several threads at once (nullptr: the platform
// has none worth having).
struct FileReader {
  using ReadSome = ErrorNumber (*)(std::intptr_t handle, char* at, std::size_t count,
                                   std::size_t* delivered);
  using ReadSomeAt = ErrorNumber (*)(std::intptr_t handle, std::uint64_t offset, char* at,
                                     std::size_t count, std::size_t* delivered);
  std::intptr_t handle = 0;
  ReadSome read = nullptr;
  ReadSomeAt read_at = nullptr;
  // How many ranges of a large regular file may be read at once; asked
  // only for a file that large (nullptr: one at a time).
  std::function<unsigned()> threads;
  // Where the ranges' threads come from (none: one at a time).
  ThreadStarter start_thread;
};

// A regular file of at least kRangesFrom bytes is read in ranges of at
// least kMinRange, one thread each, when its reader allows: faulting in the
// memory the bytes go to is most of a large read's time, and processors do
// that side by side. From kRangesFrom on that pays for the threads' start
// (bench/README.md).
inline constexpr std::uint64_t kRangesFrom = std::uint64_t{2} << 20;
inline constexpr std::uint64_t kMinRange = std::uint64_t{1} << 20;

// Fills `text` through `reader`. `size` is a regular file's size; it is read
// at once (in ranges, see kRangesFrom), and one that ends early gives the
// bytes before its end. Other files are read in growing ranges to their end
// or first NUL byte.
ErrorNumber FillBuffer(ByteBuffer& text, bool regular, std::uint64_t size,
                       const FileReader& reader);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_FILE_READER_H_
