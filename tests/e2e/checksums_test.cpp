// The "checksums" key end to end: the sums are sha256sum's, published with
// the page, and a second run over unchanged files reads none of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/checkers.h"

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

// Digests known without a SHA-256 of the test's own.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

constexpr char kOptions[] =
    "[options]\ntemplate=template.htm\npage=page.htm\ntargetdir=files\nchecksums=SHA256SUMS\n";

class ChecksumsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.Write("template.htm", "<table>\n****1\n</table>\n");
    work_.Write("files/abc.txt", "abc");
    work_.Write("files/empty.txt", "");
    work_.Write("files/with blank.txt", "abc");
  }
  bool HasSha256sum() const {
#if defined(_WIN32)
    return false;
#else
    return access("/usr/bin/sha256sum", X_OK) == 0;
#endif
  }
  // `sha256sum -c` in the target folder passes.
  void ExpectSha256sumAgrees() {
    if (!HasSha256sum()) return;
    const std::string command = "cd '" + work_.Path("files") +
                                "' && /usr/bin/sha256sum --quiet -c '" + work_.Path("SHA256SUMS") +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << work_.Read("SHA256SUMS");
  }
  Workspace work_;
};

// Every file the page shows once, in page order: listed ones, one listed
// twice, the folder's unlisted ones after them; a missing one has no line.
TEST_F(ChecksumsTest, TheSumsAreSha256sumsOfEveryFileThePageShows) {
  work_.Write("files/upload.bin", "abc");
  std::string entries =
      "Files\nwith blank.txt|one\nabc.txt\nmissing.zip\nempty.txt\nabc.txt|again\n";
  std::string expected =
      kAbc + "  with blank.txt\n" + kAbc + "  abc.txt\n" + kEmpty + "  empty.txt\n";
#if !defined(_WIN32)
  // sha256sum's own escapes, which its -c reads back.
  work_.Write("files/back\\slash.txt", "abc");
  work_.Write("files/line\nbreak.txt", "");
  entries += "back\\slash.txt\n";
  expected += "\\" + kAbc + "  back\\\\slash.txt\n";
  // A line break cannot stand in an entry: the folder gives this one.
#endif
  work_.Write("list.txt", std::string(kOptions) + "unlisted=1\n[files]\n" + entries);
#if !defined(_WIN32)
  expected += "\\" + kEmpty + "  line\\nbreak.txt\n";
#endif
  expected += kAbc + "  upload.bin\n";
  const RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(work_.Read("SHA256SUMS"), expected);
  ExpectSha256sumAgrees();
  EXPECT_TRUE(work_.Exists(".SHA256SUMS.quendral-cache"));
}

#if !defined(_WIN32)
// Under strace: the second run opens the listed files (to prove them
// readable, as ever) but reads none of them, and writes neither the sums
// nor the cache again.
TEST_F(ChecksumsTest, ASecondRunOverUnchangedFilesReadsNoneOfThem) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace (apt-get install strace)";
  if (UnderChecker()) GTEST_SKIP() << "a checker's own calls would be traced too";
  work_.Write("list.txt", std::string(kOptions) + "[files]\nFiles\nabc.txt\nempty.txt\n");
  ASSERT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  const auto sums_written = fs::last_write_time(work_.Path("SHA256SUMS"));
  const auto cache_written = fs::last_write_time(work_.Path(".SHA256SUMS.quendral-cache"));
  RunRequest request = work_.Request({"list.txt"});
  request.program = "/usr/bin/strace";
  request.arguments = {"-f",
                       "-qq",
                       "-y",
                       "-o",
                       work_.Path("calls.txt"),
                       "-e",
                       "trace=read,pread64,readv,preadv,preadv2",
                       QuendralBinary(),
                       "list.txt"};
  const RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  const std::string calls = work_.Read("calls.txt");
  EXPECT_EQ(calls.find(work_.Path("files")), std::string::npos) << calls;
  EXPECT_EQ(fs::last_write_time(work_.Path("SHA256SUMS")), sums_written);
  EXPECT_EQ(fs::last_write_time(work_.Path(".SHA256SUMS.quendral-cache")), cache_written);
}

// A FIFO or a device the page shows has no bytes to check: no line, and
// it is never opened.
TEST_F(ChecksumsTest, SpecialFilesOnThePageHaveNoSum) {
  ASSERT_EQ(mkfifo(work_.Path("files/pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", work_.Path("files/zeros").c_str()), 0);
  work_.Write("list.txt", std::string(kOptions) + "[files]\nFiles\npipe\nzeros\nabc.txt\n");
  const RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(work_.Read("SHA256SUMS"), kAbc + "  abc.txt\n");
}

// A file changed with its size and write time put back (touch -r) is read
// again: its change time moved.
TEST_F(ChecksumsTest, AFileChangedBehindItsDateIsReadAgain) {
  if (!HasSha256sum()) GTEST_SKIP() << "no sha256sum";
  work_.Write("list.txt", std::string(kOptions) + "[files]\nFiles\nabc.txt\nempty.txt\n");
  ASSERT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  const std::string path = work_.Path("files/abc.txt");
  const auto written = fs::last_write_time(path);
  work_.Write("files/abc.txt", "abd");
  fs::last_write_time(path, written);
  ASSERT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  EXPECT_EQ(work_.Read("SHA256SUMS").find(kAbc), std::string::npos);
  ExpectSha256sumAgrees();
}
#endif

// A damaged cache is named on standard error and rebuilt; the sums are
// right all the same.
TEST_F(ChecksumsTest, ADamagedCacheIsToldAndRebuilt) {
  work_.Write("list.txt", std::string(kOptions) + "[files]\nFiles\nabc.txt\nempty.txt\n");
  ASSERT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  std::string cache = work_.Read(".SHA256SUMS.quendral-cache");
  // A byte of the first file's record, before its name.
  const std::size_t name = cache.find("abc.txt");
  ASSERT_NE(name, std::string::npos);
  cache[name - 50] ^= 1;
  work_.Write(".SHA256SUMS.quendral-cache", cache);
  const RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(ErrorLines(result.errors),
            "quendral: checksum cache \".SHA256SUMS.quendral-cache\" is damaged: it is set aside, "
            "every file is read again\n");
  EXPECT_EQ(work_.Read("SHA256SUMS"), kAbc + "  abc.txt\n" + kEmpty + "  empty.txt\n");
  EXPECT_EQ(ErrorLines(work_.Run({"list.txt"}).errors), "");
}

}  // namespace
}  // namespace quendral::testing
