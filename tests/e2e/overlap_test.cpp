// Runs that overlap or are stopped, as cron, file watchers, deploy scripts
// and Ctrl-C make them: the page is always one run's page, whole, and no
// temporary file outlives the next run. Hard links, bind mounts and FUSE
// mounts are made for real; those that need root say so and skip elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/checkers.h"

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kOptions[] =
    "[options]\ntemplate=template.htm\npage=site/page.htm\ntargetdir=files\nserverdir=dl\n"
    "checksums=SUMS\n";

std::string Filespec(int entries, const std::string& description) {
  std::string text = std::string(kOptions) + "[files]\nMany\n";
  for (int i = 0; i < entries; ++i) text += "a.zip|" + description + "\n";
  return text;
}

int Scaled(int entries) { return UnderChecker() ? entries / 20 : entries; }

bool IsRoot() { return geteuid() == 0; }

// How the page in site/ is published.
enum class Page { kRenamed, kHardLinked, kBindMounted };

class OverlapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.WriteFile("files/a.zip", 12345, kMarch5th2004);
    work_.Write("template.htm", "<table>\n****1\n</table>\n");
    fs::create_directories(work_.Path("site"));
  }
  void TearDown() override {
    if (mounted_) umount2(work_.Path("site/page.htm").c_str(), MNT_DETACH);
  }

  // The page `filespec` makes, published the plain way, and its sums.
  std::string PageOf(const std::string& filespec, std::string* sums = nullptr) {
    EXPECT_EQ(work_.Run({filespec}).exit_status, 0);
    std::string page = work_.Read("site/page.htm");
    if (sums != nullptr) *sums = work_.Read("SUMS");
    for (const char* made : {"site/page.htm", "SUMS", ".SUMS.quendral-cache"}) {
      fs::remove(work_.Path(made));
    }
    return page;
  }
  // What publishing left beside the page and the sums, the sums' cache
  // (a file of its own) aside.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> left = TemporaryLeftovers(work_.Path("site"));
    for (const std::string& name : TemporaryLeftovers(work_.Path(""))) {
      if (name != ".SUMS.quendral-cache") left.push_back(name);
    }
    return left;
  }

  // Lays the page out as `how` says, holding `old`; false when that cannot
  // be done here.
  bool Lay(Page how, const std::string& old) {
    work_.Write("site/page.htm", old);
    if (how == Page::kHardLinked) {
      fs::remove(work_.Path("other-name.htm"));
      fs::create_hard_link(work_.Path("site/page.htm"), work_.Path("other-name.htm"));
    } else if (how == Page::kBindMounted && !mounted_) {
      work_.Write("host.htm", old);
      mounted_ = mount(work_.Path("host.htm").c_str(), work_.Path("site/page.htm").c_str(), nullptr,
                       MS_BIND, nullptr) == 0;
      return mounted_;
    }
    return true;
  }

  Workspace work_;
  bool mounted_ = false;
};

TEST_F(OverlapTest, OverlappingRunsLeaveOneRunsPageWhole) {
  // Pages of some megabytes: their commits take long enough to overlap.
  std::string template_text = "<table>\n****1\n";
  for (int i = 0; i < Scaled(100000); ++i) template_text += "<tr><td>a template line</td></tr>\n";
  work_.Write("template.htm", template_text + "</table>\n");
  // The sums differ too: b lists one file more.
  work_.WriteFile("files/b.zip", 4096, kMarch5th2004);
  work_.Write("a.txt", Filespec(Scaled(6000), "first"));
  work_.Write("b.txt",
              Filespec(Scaled(6000), "second, a longer description than the first") + "b.zip\n");
  std::string sums_a, sums_b;
  const std::string page_a = PageOf("a.txt", &sums_a);
  const std::string page_b = PageOf("b.txt", &sums_b);
  ASSERT_NE(sums_a, sums_b);
  for (Page how : {Page::kRenamed, Page::kHardLinked, Page::kBindMounted}) {
    SCOPED_TRACE(how == Page::kRenamed      ? "renamed"
                 : how == Page::kHardLinked ? "hard-linked"
                                            : "bind-mounted");
    if (how == Page::kBindMounted && !IsRoot()) continue;  // bind mounts need root
    ASSERT_TRUE(Lay(how, "old page"));
    for (int round = 0; round < 20; ++round) {
      std::vector<int> runs;
      for (int i = 0; i < 8; ++i)
        runs.push_back(StartProgram(work_.Request({i % 2 ? "a.txt" : "b.txt"})));
      for (int pid : runs) EXPECT_EQ(WaitForProgram(pid), 0) << "round " << round;
      const std::string page = work_.Read("site/page.htm");
      EXPECT_TRUE(page == page_a || page == page_b)
          << "round " << round << ": a page of " << page.size() << " bytes";
      const std::string sums = work_.Read("SUMS");
      EXPECT_TRUE(sums == sums_a || sums == sums_b) << "round " << round << ": sums " << sums;
    }
    if (how == Page::kHardLinked) {
      EXPECT_EQ(work_.Read("other-name.htm"), work_.Read("site/page.htm"));
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(OverlapTest, AStopDuringAnInPlaceCommitWaitsForTheWholePage) {
  // A page of some megabytes, so that its commit takes long enough to hit.
  std::string template_text = "<table>\n****1\n";
  for (int i = 0; i < Scaled(400000); ++i)
    template_text += "<tr><td>a line of the template</td></tr>\n";
  work_.Write("template.htm", template_text + "</table>\n");
  work_.Write("list.txt", Filespec(10, "x"));
  const std::string new_page = PageOf("list.txt");
  const std::string old_page = "old page";
  for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(stop));
    // A run that ended before the stop reached it (this thread was not
    // scheduled in time) is run again: what is pinned is a stop that came.
    int status = 0, signal_number = 0;
    for (int attempt = 0; attempt < 5 && status == 0 && signal_number == 0; ++attempt) {
      ASSERT_TRUE(Lay(Page::kHardLinked, old_page));
      const int pid = StartProgram(work_.Request({"list.txt"}));
      // The commit begins when the page's size changes: the run is stopped then.
      // A page that is no longer the other name's file was replaced, where it
      // had to be written in place: that fails at once, not by the wait's end.
      struct stat info {
      }, page_info{};
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool replaced = false;
      while (stat(work_.Path("other-name.htm").c_str(), &info) == 0 &&
             static_cast<std::size_t>(info.st_size) == old_page.size() &&
             std::chrono::steady_clock::now() < give_up) {
        replaced = stat(work_.Path("site/page.htm").c_str(), &page_info) == 0 &&
                   page_info.st_ino != info.st_ino;
        if (replaced) break;
      }
      kill(pid, stop);
      if (replaced) {
        WaitForProgram(pid, &signal_number);
        FAIL() << "the hard-linked page was replaced, not written in place";
      }
      status = WaitForProgram(pid, &signal_number);
      EXPECT_EQ(work_.Read("site/page.htm"), new_page);
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(signal_number, stop);
  }
}

TEST_F(OverlapTest, StoppedAtAnyMomentTheOldPageOrTheNewOneAndNothingElse) {
  work_.Write("list.txt", Filespec(Scaled(20000), "x"));
  std::string new_sums;
  const std::string new_page = PageOf("list.txt", &new_sums);
  std::mt19937 random(7);
  for (Page how : {Page::kRenamed, Page::kHardLinked}) {
    for (int round = 0; round < 8; ++round) {
      const int stop = round % 2 ? SIGINT : SIGTERM;
      ASSERT_TRUE(Lay(how, "old page"));
      const int pid = StartProgram(work_.Request({"list.txt"}));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
      kill(pid, stop);
      int signal_number = 0;
      const int status = WaitForProgram(pid, &signal_number);
      const std::string page = work_.Read("site/page.htm");
      EXPECT_TRUE(page == "old page" || page == new_page)
          << "a page of " << page.size() << " bytes";
      EXPECT_TRUE(status == 0 || signal_number == stop) << status << " " << signal_number;
      // The sums are there whole, or not yet.
      if (work_.Exists("SUMS")) {
        EXPECT_EQ(work_.Read("SUMS"), new_sums);
      }
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
  }
}

// Why a FUSE mount without unnamed files cannot be made here, or empty.
std::string WhyNoFuse() {
  if (!IsRoot()) return "mounting FUSE file systems needs root here";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
    return "bindfs is missing (apt-get install bindfs)";
  }
  return "";
}

// "site" as a bindfs mount of "disk", for the test's scope: bindfs makes no
// unnamed files, so the page is written under a name beside it.
class UnnamedFilesLacking {
 public:
  explicit UnnamedFilesLacking(Workspace& work) : site_(work.Path("site")) {
    fs::create_directories(work.Path("disk"));
    mounted_ = std::system(("bindfs '" + work.Path("disk") + "' '" + site_ + "'").c_str()) == 0;
  }
  ~UnnamedFilesLacking() {
    if (mounted_ && std::system(("fusermount -u '" + site_ + "' 2>/dev/null").c_str()) != 0) {
      umount2(site_.c_str(), MNT_DETACH);
    }
  }
  UnnamedFilesLacking(const UnnamedFilesLacking&) = delete;
  UnnamedFilesLacking& operator=(const UnnamedFilesLacking&) = delete;
  bool mounted() const { return mounted_; }

 private:
  const std::string site_;
  bool mounted_ = false;
};

TEST_F(OverlapTest, WithoutUnnamedFilesAStopRemovesTheTemporaryAndAKillLeavesItForTheNextRun) {
  const std::string why = WhyNoFuse();
  if (!why.empty()) GTEST_SKIP() << why;
  const UnnamedFilesLacking site(work_);
  ASSERT_TRUE(site.mounted());
  work_.Write("list.txt", Filespec(Scaled(20000), "x"));
  const std::string new_page = PageOf("list.txt");
  std::mt19937 random(11);
  for (int round = 0; round < 16; ++round) {
    const bool killed = round % 2 == 1;
    work_.Write("site/page.htm", "old page");
    const int pid = StartProgram(work_.Request({"list.txt"}));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(pid, killed ? SIGKILL : SIGTERM);
    WaitForProgram(pid);
    const std::string page = work_.Read("site/page.htm");
    EXPECT_TRUE(page == "old page" || page == new_page) << "a page of " << page.size() << " bytes";
    const std::vector<std::string> left = TemporaryLeftovers(work_.Path("site"));
    if (!killed) {
      EXPECT_EQ(left, std::vector<std::string>{}) << "round " << round;
    } else {
      EXPECT_LE(left.size(), 1u) << "round " << round;
      // The next run removes what a killed one left.
      EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
      EXPECT_EQ(TemporaryLeftovers(work_.Path("site")), std::vector<std::string>{})
          << "round " << round;
    }
  }
}

// A run that fails while its page is written under a name (past a
// file-size limit) removes that name: the old page stays, alone.
TEST_F(OverlapTest, WithoutUnnamedFilesAFailedRunLeavesNoTemporary) {
  const std::string why = WhyNoFuse();
  if (!why.empty()) GTEST_SKIP() << why;
  const UnnamedFilesLacking site(work_);
  ASSERT_TRUE(site.mounted());
  work_.Write("list.txt", Filespec(200, "x"));
  work_.Write("site/page.htm", "old page");
  RunRequest request = work_.Request({"list.txt"});
  request.file_size_limit = 2048;  // the page is larger
  const RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(work_.Read("site/page.htm"), "old page");
  EXPECT_EQ(TemporaryLeftovers(work_.Path("site")), std::vector<std::string>{});
}

// Stops `pid` (SIGSTOP) and waits until it is held still: true; false once
// it ended before, with its wait status in `status`.
bool HoldStill(int pid, int* status) {
  kill(pid, SIGSTOP);
  while (waitpid(pid, status, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFSTOPPED(*status);
}

// Stopped once its temporary has a name beside the page (where the file
// system makes no unnamed files): the run removes it and dies of the stop,
// as its caller must see; a stop its caller ignored stays ignored.
TEST_F(OverlapTest, AStopAfterTheTemporaryIsNamedRemovesItAndEndsTheRunByTheStop) {
  const std::string why = WhyNoFuse();
  if (!why.empty()) GTEST_SKIP() << why;
  const UnnamedFilesLacking site(work_);
  ASSERT_TRUE(site.mounted());
  work_.Write("list.txt", Filespec(Scaled(20000), "x"));
  const std::string new_page = PageOf("list.txt");
  struct Case {
    int stop;
    bool ignored;  // by the run's caller, before it started the run
  };
  for (const Case& c :
       {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.stop)) + (c.ignored ? ", ignored" : ""));
    // The run is held still when its temporary appears, and the stop comes
    // as it goes on: a temporary still there then is one before the commit.
    // A run found past it (this thread was not scheduled in time) is run
    // again, so that what is pinned is a stop before the commit.
    bool before_commit = false;
    for (int attempt = 0; attempt < 5 && !before_commit; ++attempt) {
      work_.Write("site/page.htm", "old page");
      // As the caller leaves it, whatever this process inherited (a shell
      // starts background jobs with SIGINT ignored).
      struct sigaction left {
      }, before{};
      left.sa_handler = c.ignored ? SIG_IGN : SIG_DFL;
      sigaction(c.stop, &left, &before);
      const int pid = StartProgram(work_.Request({"list.txt"}));
      sigaction(c.stop, &before, nullptr);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (TemporaryLeftovers(work_.Path("site")).empty() &&
             std::chrono::steady_clock::now() < give_up) {
      }
      int wait_status = 0;
      if (HoldStill(pid, &wait_status)) {
        before_commit = !TemporaryLeftovers(work_.Path("site")).empty();
        kill(pid, c.stop);
        kill(pid, SIGCONT);
        while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
      }
      const bool stopped = WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == c.stop;
      const bool ended = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
      SCOPED_TRACE(before_commit ? "stopped before the commit" : "stopped past the commit");
      if (c.ignored) {
        EXPECT_TRUE(ended) << wait_status;
        EXPECT_EQ(work_.Read("site/page.htm"), new_page);
      } else if (before_commit) {
        EXPECT_TRUE(stopped) << wait_status;
        EXPECT_EQ(work_.Read("site/page.htm"), "old page");
      } else {
        // Past its commit, the run ends with the new page, by the stop or not.
        EXPECT_TRUE(stopped || ended) << wait_status;
        EXPECT_EQ(work_.Read("site/page.htm"), new_page);
      }
      EXPECT_EQ(TemporaryLeftovers(work_.Path("site")), std::vector<std::string>{});
    }
    EXPECT_TRUE(before_commit) << "no attempt stopped the run before its commit";
  }
}

// A run's temporary names are slots beside the page that a later run finds
// by name; a slot that no run holds (its maker was killed) is removed, one
// held by a live run, another host's or another page's stays.
TEST_F(OverlapTest, OnlyTheTemporariesOfEndedRunsOnThisHostAreRemoved) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string tag;
  for (const char* at = host; *at != '\0' && tag.size() < 32; ++at) {
    tag += std::isalnum(static_cast<unsigned char>(*at)) || *at == '.' ? *at : '_';
  }
  const std::string of_page = ".page.htm.quendral-";
  const std::string ended_run = of_page + tag + "-s0";
  const std::string later_slot = of_page + tag + "-s5";  // others free below it
  const std::string live_run = of_page + tag + "-s1";
  const std::string other_host = of_page + "elsewhere-s0";
  const std::string other_page = ".index.htm.quendral-" + tag + "-s0";
  for (const std::string& name : {ended_run, later_slot, live_run, other_host, other_page}) {
    work_.Write("site/" + name, "left");
  }
  // A live run holds its slot: this process, as another run would.
  const int held = open(work_.Path("site/" + live_run).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock range {};
  range.l_type = F_WRLCK;  // the lock a live run holds: of the open file description
  range.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &range), 0);
  work_.Write("list.txt", Filespec(3, "x"));
  ASSERT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  close(held);
  EXPECT_FALSE(work_.Exists("site/" + ended_run));
  EXPECT_FALSE(work_.Exists("site/" + later_slot));
  EXPECT_TRUE(work_.Exists("site/" + live_run));
  EXPECT_TRUE(work_.Exists("site/" + other_host));
  EXPECT_TRUE(work_.Exists("site/" + other_page));
}

// However large the page's folder, a run reads no folder: its temporaries
// are found by name.
TEST_F(OverlapTest, ARunReadsNoFolder) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace (apt-get install strace)";
  if (UnderChecker()) GTEST_SKIP() << "a checker's own calls would be traced too";
  work_.Write("site/page.htm", "old page");
  work_.Write("list.txt", Filespec(3, "x"));
  RunRequest request = work_.Request({"list.txt"});
  const std::string trace = work_.Path("calls.txt");
  request.program = "/usr/bin/strace";
  request.arguments = {
      "-f", "-qq", "-o", trace, "-e", "trace=getdents,getdents64", QuendralBinary(), "list.txt"};
  RunResult result = RunProgram(request);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(work_.Read("calls.txt"), "");
}

}  // namespace
}  // namespace quendral::testing
