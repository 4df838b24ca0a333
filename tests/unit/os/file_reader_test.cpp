/*
 * Checks that FillBuffer, reading a large file in ranges on several threads, leaves the same bytes
 * and error as one read would. ReaderOf points a FileReader at a MemoryFile, whose read functions
 * copy from memory, fail on request and note how they were called. The tests compare the buffer
 * with the file's bytes, and those notes with the expected kind and number of reads. Ranges can be
 * read at the same time, so the notes are kept under a mutex.
 */
#include "os/file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "support/fake_env.h"

namespace quendral::os {
namespace {

// A file held in memory: `present` bytes of it can be read, and a read that
// reaches into [fail_from, fail_to) stops there with `error`.
struct MemoryFile {
  // Must hold at least `present` bytes, since ReadAtFrom checks a read against `present` alone
  // before copying.
  std::string bytes;
  std::size_t present = 0;
  // npos here means no failure; npos in fail_to makes the failing stretch run on without end.
  std::size_t fail_from = std::string::npos;
  std::size_t fail_to = std::string::npos;
  ErrorNumber error = 0;

  std::mutex mutex;
  std::set<std::uint64_t> offsets;  // guarded by mutex: where positioned reads began
  int sequential_reads = 0;         // guarded by mutex
};

// The handle is the MemoryFile's own address, so the file must outlive the reader made for it.
MemoryFile& FileOf(std::intptr_t handle) { return *reinterpret_cast<MemoryFile*>(handle); }

// With 100 bytes present and a failure in [40, 50), 30 bytes asked for at 20 give the 20 bytes up
// to 40 and the error; asked for at 45 they give no bytes and the error.
ErrorNumber ReadAtFrom(MemoryFile& file, std::uint64_t offset, char* at, std::size_t count,
                       std::size_t* delivered) {
  std::size_t from = static_cast<std::size_t>(offset);
  // Never below `from`: offset 50 with 30 bytes present gives end 50 and a count of 0, where 30 -
  // 50 would wrap round to a huge size.
  std::size_t end = std::max(from, std::min(from + count, file.present));
  bool fails =
      file.fail_from != std::string::npos && from < file.fail_to && from + count > file.fail_from;
  if (fails) end = std::max(from, std::min(end, file.fail_from));
  if (end > from) std::memcpy(at, file.bytes.data() + from, end - from);
  *delivered = end - from;
  return fails ? file.error : 0;
}

ErrorNumber ReadAt(std::intptr_t handle, std::uint64_t offset, char* at, std::size_t count,
                   std::size_t* delivered) {
  MemoryFile& file = FileOf(handle);
  {
    std::lock_guard<std::mutex> lock(file.mutex);
    // A set keeps one entry per offset, so its size counts distinct starting points, not calls.
    file.offsets.insert(offset);
  }
  return ReadAtFrom(file, offset, at, count, delivered);
}

// Sequential reads of a regular file start at 0: each test reads once.
ErrorNumber Read(std::intptr_t handle, char* at, std::size_t count, std::size_t* delivered) {
  MemoryFile& file = FileOf(handle);
  {
    std::lock_guard<std::mutex> lock(file.mutex);
    ++file.sequential_reads;
  }
  return ReadAtFrom(file, 0, at, count, delivered);
}

class StringBuffer final : public ByteBuffer {
 public:
  // Returns the start of the new bytes; the resize may move the string, so earlier pointers no
  // longer hold.
  char* Extend(std::size_t count) override {
    bytes.resize(bytes.size() + count);
    return bytes.data() + bytes.size() - count;
  }
  void Shrink(std::size_t size) override { bytes.resize(size); }
  std::size_t Size() const override { return bytes.size(); }
  std::string bytes;
};

// The i / 4093 term breaks the 26-byte cycle, so a range put in the wrong place shows up: byte
// 4092 is 's' and byte 4093 is 'a', where steps of 7 alone would give 'z'.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return bytes;
}

FileReader ReaderOf(MemoryFile& file, unsigned threads) {
  FileReader reader;
  reader.handle = reinterpret_cast<std::intptr_t>(&file);
  reader.read = Read;
  reader.read_at = ReadAt;
  reader.threads = [threads] { return threads; };
  reader.start_thread = ::quendral::testing::StartStdThread;
  return reader;
}

constexpr std::size_t kNone = std::string::npos;
constexpr std::size_t kLarge = static_cast<std::size_t>(kRangesFrom) * 3 + 12345;

struct PieceCase {
  const char* label;
  std::size_t present;    // bytes the file still has
  std::size_t fail_from;  // npos: no failure
  std::size_t fail_to;
  std::size_t expect_size;  // bytes the buffer gets
  ErrorNumber expect_error;
};

void PrintTo(const PieceCase& c, std::ostream* out) { *out << c.label; }

class FillBufferPiecesTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(FillBufferPiecesTest, GivesWhatOneReadOfTheWholeFileWould) {
  const PieceCase& c = GetParam();
  MemoryFile file;
  file.bytes = Pattern(kLarge);
  file.present = c.present;
  file.fail_from = c.fail_from;
  file.fail_to = c.fail_to;
  file.error = 5;
  StringBuffer buffer;
  // Bytes already in the buffer must survive, even when a short read makes FillBuffer trim what it
  // added.
  buffer.bytes = "before";

  ErrorNumber error = FillBuffer(buffer, true, kLarge, ReaderOf(file, 4));

  EXPECT_EQ(error, c.expect_error);
  ASSERT_EQ(buffer.bytes.size(), 6 + c.expect_size);
  EXPECT_EQ(buffer.bytes.substr(0, 6), "before");
  EXPECT_TRUE(buffer.bytes.compare(6, c.expect_size, file.bytes, 0, c.expect_size) == 0);
  // Holds for the failing cases too: one range's error does not keep the others from being read,
  // and no short read is continued at a new offset.
  EXPECT_EQ(file.offsets.size(), 4u) << "read in four ranges";
  EXPECT_EQ(file.sequential_reads, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillBufferPiecesTest,
    ::testing::Values(PieceCase{"Whole", kLarge, kNone, kNone, kLarge, 0},
                      // The file shrank after its size was taken: the bytes before its end.
                      PieceCase{"EndsInTheSecondPiece", kRangesFrom + 777, kNone, kNone,
                                kRangesFrom + 777, 0},
                      PieceCase{"EmptiedSinceItsSizeWasTaken", 0, kNone, kNone, 0, 0},
                      // A failure keeps the bytes before it, as one read would, and none
                      // that later ranges read.
                      PieceCase{"FailsInTheThirdPiece", kLarge, kRangesFrom * 2 + 99, kNone,
                                kRangesFrom * 2 + 99, 5},
                      PieceCase{"ABadStretchInTheSecondPiece", kLarge, kRangesFrom,
                                kRangesFrom + 10, kRangesFrom, 5},
                      PieceCase{"FailsAtTheStart", kLarge, 0, kNone, 0, 5}),
    [](const ::testing::TestParamInfo<PieceCase>& c) { return std::string(c.param.label); });

TEST(FillBufferTest, PiecesWithoutThreadsAreReadByTheCaller) {
  for (int starts : {0, 1, 2}) {
    MemoryFile file;
    file.bytes = Pattern(kLarge);
    file.present = kLarge;
    FileReader reader = ReaderOf(file, 4);
    int started = 0;
    reader.start_thread = [&](std::function<void()> work, std::unique_ptr<Thread>* thread) {
      // Once `starts` threads run, each further start fails, by a returned error when starts is 1
      // and by an exception otherwise. Neither may reach the caller of FillBuffer or lose a range.
      if (started == starts) return starts == 1 ? EAGAIN : throw std::bad_alloc();
      ++started;
      return ::quendral::testing::StartStdThread(std::move(work), thread);
    };
    StringBuffer buffer;
    ASSERT_EQ(FillBuffer(buffer, true, kLarge, reader), 0) << starts << " threads started";
    EXPECT_TRUE(buffer.bytes == file.bytes) << starts << " threads started";
    EXPECT_EQ(file.offsets.size(), 4u);
  }
}

// Either condition alone leads to a single sequential read: a size one below kRangesFrom, or a
// large file whose reader has no read_at.
TEST(FillBufferTest, SmallFilesAndReadersWithoutPositionsReadOnce) {
  for (bool positioned : {true, false}) {
    MemoryFile file;
    std::size_t size = positioned ? static_cast<std::size_t>(kRangesFrom) - 1 : kLarge;
    file.bytes = Pattern(size);
    file.present = size;
    FileReader reader = ReaderOf(file, 8);
    if (!positioned) reader.read_at = nullptr;
    StringBuffer buffer;
    ASSERT_EQ(FillBuffer(buffer, true, size, reader), 0);
    EXPECT_TRUE(buffer.bytes == file.bytes);
    EXPECT_EQ(file.sequential_reads, 1);
    EXPECT_TRUE(file.offsets.empty());
  }
}

}  // namespace
}  // namespace quendral::os
