// The page is replaced whole or not at all, and odd files never hang a run:
// real faults (full disks, file-size limits, SIGKILL, concurrent readers and
// writers, FIFOs, sockets, devices, pipes) against the built program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/checkers.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

// Console line for the missing entry that ManyEntries puts first. The program prints it before it
// saves, so tests of a failing save cut it off the front by its size and check what follows as the
// failure report.
const std::string kGoneLine = "OI! This file doesn't exist - gone.zip\r\n";

// No section follows yet, so tests append their own. Keep targetdir after template and page: two
// tests cut the text at "targetdir" and put other template and page lines in front of the rest.
constexpr char kOptions[] =
    "[options]\ntemplate=template.htm\npage=page.htm\ntargetdir=files\nserverdir=dl\n";

// A filespec of `entries` present files, one missing entry first.
std::string ManyEntries(int entries, const std::string& description) {
  std::string text = std::string(kOptions) + "[files]\nMany\ngone.zip\n";
  // Each entry names the same a.zip, so the page grows with `entries` while the scratch folder
  // needs only one file.
  for (int i = 0; i < entries; ++i) text += "a.zip|" + description + "\n";
  return text;
}

class ReliabilityTest : public ::testing::Test {
 protected:
  // The template holds the single marker ****1, the place of the [files] section, so page size
  // depends almost wholly on the entries a test lists.
  void SetUp() override {
    work_.WriteFile("files/a.zip", 12345, kMarch5th2004);
    work_.Write("template.htm", "<table>\n****1\n</table>\n");
  }

  // Runs `filespec` once and returns the page it makes.
  std::string PageOf(const std::string& filespec) {
    // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns a string. After a failed run the page is therefore still read and
    // returned.
    EXPECT_EQ(work_.Run({filespec}).exit_status, 0);
    return work_.Read("page.htm");
  }

  Workspace work_;
};

TEST_F(ReliabilityTest, SavingLeavesNoTemporaryFileBehind) {
  work_.Write("list.txt", ManyEntries(3, "x"));
  work_.Write("page.htm", "old page");
  EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  // Shows that the page really was replaced. Without it, a run that saved nothing would also pass
  // the check for leftovers.
  EXPECT_NE(work_.Read("page.htm"), "old page");
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

#if !defined(_WIN32)

// Under valgrind or a sanitizer a run is many times slower: smaller runs
// show the same faults there.
int Scaled(int entries) { return UnderChecker() ? entries / 20 : entries; }

// Mounts a 64 KiB tmpfs for the page; needs the right to mount.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& where) : where_(where) {
    fs::create_directory(where_);
    // A refused mount is only recorded, so callers must ask mounted() first. Otherwise their
    // writes land in the plain folder at where_, which has no 64 KiB limit.
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  // Unmounts only what the constructor mounted. A SmallDisk local to a test body is destroyed
  // before the fixture's work_, so the mount is gone by the time the workspace is.
  ~SmallDisk() {
    if (mounted_) umount(where_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST_F(ReliabilityTest, FullDiskLeavesTheOldPageWhole) {
  SmallDisk disk(work_.Path("disk"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // The old page takes 33600 of the disk's 65536 bytes, so at most 31936 stay free. The new page
  // must need more than that, or the save would succeed; keep this size and the entry count below
  // in step.
  std::string old_page(33600, 'o');
  work_.Write("disk/page.htm", old_page);
  std::string filespec = ManyEntries(400, "a description long enough to fill the disk");
  // Drops the template and page lines that ManyEntries wrote and puts the page on the small disk.
  // The rest, from targetdir on, is used unchanged.
  work_.Write("list.txt", "[options]\ntemplate=template.htm\npage=disk/page.htm\n" +
                              filespec.substr(filespec.find("targetdir")));
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output.substr(0, kGoneLine.size()), kGoneLine);
  EXPECT_TRUE(
      IsFailureReport(result.output.substr(kGoneLine.size()), "EWriteError", "Stream write error."))
      << result.output;
  EXPECT_EQ(work_.Read("disk/page.htm"), old_page);
  EXPECT_EQ(TemporaryLeftovers(work_.Path("disk")), std::vector<std::string>{});
}

// A small ext4 disk, mounted by loop: its extended attributes take blocks
// of their own, not shared between files (nombcache) and none kept back
// for root (-m 0), so that a full disk fails the copy of an old page's
// attributes to the new file. Needs root and mkfs.ext4.
class LoopDisk {
 public:
  explicit LoopDisk(const std::string& where) : where_(where) {
    fs::create_directory(where_);
    const std::string image = where_ + ".img";
    mounted_ = geteuid() == 0 && access("/sbin/mkfs.ext4", X_OK) == 0 &&
               std::system(("truncate -s 4M '" + image + "' && /sbin/mkfs.ext4 -q -F -m 0 '" +
                            image + "' >/dev/null 2>&1 && mount -o loop,nombcache '" + image +
                            "' '" + where_ + "' 2>/dev/null")
                               .c_str()) == 0;
  }
  ~LoopDisk() {
    if (mounted_) umount(where_.c_str());
  }
  bool mounted() const { return mounted_; }
  // Writes a file until the disk takes no more.
  void Fill() const {
    std::string block(1024, 'f');
    FILE* fill = std::fopen((where_ + "/fill").c_str(), "wb");
    if (fill == nullptr) return;
    std::setvbuf(fill, nullptr, _IONBF, 0);
    while (std::fwrite(block.data(), 1, block.size(), fill) == block.size()) {
    }
    std::fclose(fill);
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

// The old page's attributes cannot be given to the new file on a full
// disk: the run fails, and the old page stays byte for byte, never written
// in place (which a full disk must not cost).
TEST_F(ReliabilityTest, FullDiskWhileTheMetadataIsCopiedLeavesTheOldPage) {
  LoopDisk disk(work_.Path("disk"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount an ext4 loop disk here (needs root)";
  const std::string old_page(3000, 'o');
  work_.Write("disk/page.htm", old_page);
  const std::string note(500, 'n');
  ASSERT_EQ(setxattr(work_.Path("disk/page.htm").c_str(), "user.note", note.data(), note.size(), 0),
            0);
  disk.Fill();
  std::string filespec = ManyEntries(1, "x");
  work_.Write("list.txt", "[options]\ntemplate=template.htm\npage=disk/page.htm\n" +
                              filespec.substr(filespec.find("targetdir")));
  const RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.errors.find("No space left on device"), std::string::npos) << result.errors;
  EXPECT_EQ(work_.Read("disk/page.htm"), old_page);
  EXPECT_EQ(TemporaryLeftovers(work_.Path("disk")), std::vector<std::string>{});
}

TEST_F(ReliabilityTest, FileSizeLimitIsAWriteErrorAndKeepsTheConsoleLines) {
  work_.Write("list.txt", ManyEntries(50, "x"));
  work_.Write("page.htm", "old page");
  RunRequest request = work_.Request({"list.txt"});
  // The 50 entries must make a page of more than 4096 bytes, about 82 bytes an entry, or the limit
  // is never met. Passing such a limit raises SIGXFSZ, which by default ends a process; the
  // expected report and status 1 need the program to outlive it.
  request.file_size_limit = 4096;
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output.substr(0, kGoneLine.size()), kGoneLine);
  EXPECT_TRUE(
      IsFailureReport(result.output.substr(kGoneLine.size()), "EWriteError", "Stream write error."))
      << result.output;
  EXPECT_EQ(work_.Read("page.htm"), "old page");
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

TEST_F(ReliabilityTest, KilledAtAnyMomentTheOldPageOrTheWholeNewOne) {
  // The list is long so that the run lasts long enough for the kills below to fall in different
  // phases of it. Under a checker, Scaled makes it 5000 entries.
  work_.Write("list.txt", ManyEntries(Scaled(100000), "x"));
  auto start = std::chrono::steady_clock::now();
  // One undisturbed run serves twice: it gives the whole new page to compare with, and its
  // duration sets the moments of the kills.
  const std::string new_page = PageOf("list.txt");
  auto run_time = std::chrono::steady_clock::now() - start;
  const std::string old_page = "old page";
  // Moments spread over the whole run, the write of the page at its end included.
  for (int step = 0; step <= 12; ++step) {
    // An earlier step may have finished its save, so the old page is put back each time. Otherwise
    // a new page left by that step could hide a fault in this one.
    work_.Write("page.htm", old_page);
    int pid = StartProgram(work_.Request({"list.txt"}));
    // Multiplies before dividing, because step / 12 alone is integer division and gives 0 for each
    // step below 12. For a run of 1200 ms, step 3 waits 300 ms.
    auto delay = run_time * step / 12;
    std::this_thread::sleep_for(delay);
    // The kill comes before the wait, as a process not yet waited for keeps its pid and the signal
    // cannot hit another one. The run may already be over, so its status is not checked.
    kill(pid, SIGKILL);
    WaitForProgram(pid);
    std::string page = work_.Read("page.htm");
    // Compares inside EXPECT_TRUE so that a failure prints the page's size and not two very large
    // pages.
    EXPECT_TRUE(page == old_page || page == new_page)
        << "at step " << step << ": a page of " << page.size() << " bytes";
    // The new page is written into an unnamed file, which takes a name
    // beside the page only for the moment before the rename: a kill then
    // leaves it, and the next run removes it.
    EXPECT_LE(TemporaryLeftovers(work_.Path("")).size(), 1u) << "at step " << step;
  }
  // A last run left alone must still succeed after the kills, and must clear away a temporary file
  // that the final one may have left.
  EXPECT_EQ(PageOf("list.txt"), new_page);
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

TEST_F(ReliabilityTest, ReadersSeeOnlyWholePages) {
  work_.Write("a.txt", ManyEntries(Scaled(20000), "first"));
  work_.Write("b.txt", ManyEntries(Scaled(20000), "second"));
  const std::string page_a = PageOf("a.txt");
  const std::string page_b = PageOf("b.txt");
  // Shared between the reader thread and the test body, hence atomic: done ends the reader's loop,
  // and the two counters are read after the join.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string page = work_.Read("page.htm");
      ++reads;
      if (page != page_a && page != page_b) ++torn;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Starts with b.txt, which is already on the page, so from i = 1 on each run changes the
    // content. EXPECT lets the loop go on after a failure; an early return would destroy a thread
    // not yet joined and terminate the whole test program.
    EXPECT_EQ(work_.Run({i % 2 ? "a.txt" : "b.txt"}).exit_status, 0);
  }
  // Must come before the join, or the reader never leaves its loop.
  done = true;
  reader.join();
  // Guards the next check, since no torn page among zero reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(ReliabilityTest, ConcurrentRunsLeaveOneWholePage) {
  work_.Write("a.txt", ManyEntries(Scaled(5000), "first"));
  work_.Write("b.txt", ManyEntries(Scaled(5000), "second"));
  const std::string page_a = PageOf("a.txt");
  const std::string page_b = PageOf("b.txt");
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<int> runs;
    for (int i = 0; i < 8; ++i)
      runs.push_back(StartProgram(work_.Request({i % 2 ? "a.txt" : "b.txt"})));
    // The eight runs, four for each list, are all started before the first is waited for, so they
    // overlap. Each must end with status 0, whichever page stays last.
    for (int pid : runs) EXPECT_EQ(WaitForProgram(pid), 0);
    std::string page = work_.Read("page.htm");
    EXPECT_TRUE(page == page_a || page == page_b) << "trial " << trial;
  }
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

TEST_F(ReliabilityTest, SpecialEntriesAreListedWithoutBeingOpened) {
  // Opening a FIFO to read normally blocks until a writer comes, and none does here, so a program
  // that opened its entries could hang.
  ASSERT_EQ(mkfifo(work_.Path("files/fifo").c_str(), 0644), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = work_.Path("files/socket");
  // Strictly smaller, because copy() adds no terminator: the path must leave at least one of the
  // bytes zeroed by address{} to end it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  // bind() alone creates the socket file, so nothing needs to listen, and the file stays after the
  // descriptor is closed.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/ptmx", work_.Path("files/terminal"));
  work_.Write("list.txt", std::string(kOptions) + "[files]\nOdd\nfifo\nsocket\nterminal\n");
  RunResult result = work_.Run({"list.txt"});
  close(listener);
  EXPECT_EQ(result.exit_status, 0);
  // The success line alone shows that none of the three entries was taken for a missing file.
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  std::string page = work_.Read("page.htm");
  for (const char* name : {"fifo", "socket", "terminal"}) {
    std::string link = std::string("<a href=\"dl/") + name + "\">" + name + "</a>&nbsp&nbsp0 bytes";
    EXPECT_NE(page.find(link), std::string::npos) << name;
  }
}

TEST_F(ReliabilityTest, AFifoOrADeviceAsPageIsRefused) {
  ASSERT_EQ(mkfifo(work_.Path("page.htm").c_str(), 0644), 0);
  work_.Write("list.txt", kOptions);
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(IsFailureReport(result.output, "EFCreateError", "Cannot create file page.htm."))
      << result.output;
  // A save that renamed a new file over the page would have turned the FIFO into a regular file.
  EXPECT_TRUE(fs::is_fifo(work_.Path("page.htm")));
}

TEST_F(ReliabilityTest, PipesFifosAndDevicesAreReadToTheirEnd) {
  // The filespec through a pipe on standard input.
  RunRequest request = work_.Request({"/dev/stdin"});
  request.input_pipe = true;
  request.input = std::string(kOptions) + "[files]\nPiped\na.zip\n";
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_NE(work_.Read("page.htm").find("Piped"), std::string::npos);

  // The template through a pipe; then /dev/zero, which ends at its first NUL.
  struct Case {
    const char* template_name;
    std::string page;
  } cases[] = {
      {"/dev/stdin", "<p>piped</p>\r\n"},
      {"/dev/zero", ""},
  };
  for (const Case& c : cases) {
    work_.Write("list.txt", std::string("[options]\ntemplate=") + c.template_name +
                                "\npage=page.htm\ntargetdir=files\n");
    request = work_.Request({"list.txt"});
    request.input_pipe = true;
    // Both cases get this input, but only the first names standard input as its template. The
    // second must ignore it and give an empty page.
    request.input = "<p>piped</p>\n";
    result = RunProgram(request);
    EXPECT_EQ(result.exit_status, 0) << c.template_name;
    EXPECT_EQ(result.output, "Filespec parsed OK\r\n") << c.template_name;
    EXPECT_EQ(work_.Read("page.htm"), c.page) << c.template_name;
  }
}

TEST_F(ReliabilityTest, AFolderThatMayNotBeSearchedEndsWithAccessDenied) {
  work_.Write("list.txt", ManyEntries(2, "x"));
  work_.Write("page.htm", "old page");
  // Without the execute bit the folder's names can be read, but nothing about the files behind
  // them can be looked up.
  fs::permissions(work_.Path("files"), fs::perms::owner_read | fs::perms::owner_write);
  RunRequest request = work_.Request({"list.txt"});
  // Root passes over permission bits, so the run has to give up its rights for the denial to
  // happen.
  request.unprivileged = true;
  RunResult result = RunProgram(request);
  fs::permissions(work_.Path("files"), fs::perms::owner_all);
  EXPECT_EQ(result.exit_status, 1);
  // The report is the whole output, with no line for gone.zip before it: a lookup that is denied
  // must not pass for a missing file.
  EXPECT_TRUE(IsFailureReport(result.output, "EInOutError", "File access denied."))
      << result.output;
  EXPECT_EQ(work_.Read("page.htm"), "old page");
}

TEST_F(ReliabilityTest, ReplacingKeepsModesSymlinksAndHardLinks) {
  work_.Write("list.txt", ManyEntries(1, "x"));
  const std::string new_page = PageOf("list.txt");

  // An existing page keeps its permission bits.
  work_.Write("page.htm", "old");
  // Mode 0640 differs from the 0644 a new file commonly gets and the 0600 of a private temporary
  // one, so it can hardly come out by chance.
  fs::permissions(work_.Path("page.htm"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  EXPECT_EQ(work_.Read("page.htm"), new_page);
  EXPECT_EQ(fs::status(work_.Path("page.htm")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A symlink stays one, and its target receives the page.
  fs::remove(work_.Path("page.htm"));
  work_.Write("real.htm", "old");
  fs::create_symlink("real.htm", work_.Path("page.htm"));
  EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  EXPECT_TRUE(fs::is_symlink(work_.Path("page.htm")));
  EXPECT_EQ(work_.Read("real.htm"), new_page);

  // A page with a second hard link is written in place: both names see it.
  fs::remove(work_.Path("page.htm"));
  // Removing page.htm took away only the symlink, so this makes a regular file and leaves real.htm
  // as it was.
  work_.Write("page.htm", "old");
  fs::create_hard_link(work_.Path("page.htm"), work_.Path("other-name.htm"));
  EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  EXPECT_EQ(work_.Read("other-name.htm"), new_page);
  // A rename over page.htm would leave it with a count of 1 and other-name.htm with the old text.
  EXPECT_EQ(fs::hard_link_count(work_.Path("page.htm")), 2u);
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

// The user may write the page but not its folder: no temporary file can be
// made there, so the page is written in place as before.
TEST_F(ReliabilityTest, APageInAFolderThatMayNotBeWrittenIsWrittenInPlace) {
  std::string filespec = ManyEntries(1, "x");
  work_.Write("list.txt", "[options]\ntemplate=template.htm\npage=locked/page.htm\n" +
                              filespec.substr(filespec.find("targetdir")));
  work_.Write("locked/page.htm", "old page");
  // The user's own page (as root, the unprivileged run's).
  if (geteuid() == 0) {
    ASSERT_EQ(chown(work_.Path("locked/page.htm").c_str(), 65534, 65534), 0);
  }
  fs::permissions(work_.Path("locked/page.htm"), fs::perms::all);
  fs::permissions(work_.Path("locked"), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
  RunRequest request = work_.Request({"list.txt"});
  request.unprivileged = true;
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, kGoneLine + "Filespec parsed OK\r\n");
  EXPECT_NE(work_.Read("locked/page.htm").find("<a href=\"dl/a.zip\">"), std::string::npos);
  EXPECT_EQ(TemporaryLeftovers(work_.Path("locked")), std::vector<std::string>{});
}

TEST_F(ReliabilityTest, ANonBlockingPipeReadSlowlyGetsEveryLine) {
  std::string filespec = std::string(kOptions) + "[files]\nMissing\n";
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string entry = "missing-" + std::to_string(i) + ".zip|a description of some length";
    filespec += entry + "\n";
    // The console line repeats the entry as listed, description included. The 5000 lines come to
    // about 380 KB, several times the 64 KiB a Linux pipe holds by default, so the program meets a
    // full pipe again and again.
    expected += "OI! This file doesn't exist - " + entry + "\r\n";
  }
  work_.Write("list.txt", filespec);
  RunRequest request = work_.Request({"list.txt"});
  request.output = RunRequest::Output::kSlowPipe;
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.output == expected + "Filespec parsed OK\r\n")
      << "got " << result.output.size() << " bytes";
}

#endif  // !_WIN32

}  // namespace
}  // namespace quendral::testing
