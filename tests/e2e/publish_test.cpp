// Publishing the page where users keep pages: bind mounts, ACLs and extended
// attributes, long names, watchers, leases, FIFOs, readers holding the page
// open, runs killed midway. Real mounts, ACLs and leases need root; those
// tests say so and skip elsewhere.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/checkers.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)
constexpr gid_t kNobodyGroup = 65534;  // "nogroup" on Debian

// The lock a live run holds on its new file: a write lock of the open file
// description.
bool HoldAsALiveRun(int fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &range) == 0;
}
#endif

constexpr char kFilespec[] =
    "[options]\ntemplate=template.htm\npage=page.htm\ntargetdir=files\nserverdir=dl\n"
    "[files]\nOne\na.zip|first\n";

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.WriteFile("files/a.zip", 12345, kMarch5th2004);
    work_.Write("template.htm", "<table>\n****1\n</table>\n");
    work_.Write("list.txt", kFilespec);
    ASSERT_EQ(work_.Run({"list.txt"}).exit_status, 0);
    new_page_ = work_.Read("page.htm");
    fs::remove(work_.Path("page.htm"));
  }

#if !defined(_WIN32)
  // Replaces an old page under strace, tracing `calls` into "calls.txt";
  // true when the run succeeded with the new page.
  bool ReplacedUnderStrace(const std::string& calls) {
    work_.Write("page.htm", "old page");
    RunRequest request = work_.Request({"list.txt"});
    request.program = "/usr/bin/strace";
    request.arguments = {
        "-f",      "-qq", "-o", work_.Path("calls.txt"), "-e", "trace=" + calls, QuendralBinary(),
        "list.txt"};
    const RunResult result = RunProgram(request);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    return result.exit_status == 0 && work_.Read("page.htm") == new_page_;
  }
#endif

  Workspace work_;
  std::string new_page_;
};

TEST_F(PublishTest, APageInAFolderIsReplacedWhicheverSeparatorNamesIt) {
  // "/" between folders is a separator on Windows too.
  for (const char* page : {"site/page.htm", "./site/page.htm"}) {
    SCOPED_TRACE(page);
    work_.Write("site/page.htm", "old page\n");
    std::string filespec = kFilespec;
    filespec.replace(filespec.find("page.htm"), 8, page);
    work_.Write("in-site.txt", filespec);
    RunResult result = work_.Run({"in-site.txt"});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(work_.Read("site/page.htm"), new_page_);
    EXPECT_EQ(TemporaryLeftovers(work_.Path("site")), std::vector<std::string>{});
  }
}

TEST_F(PublishTest, PageNamesUpToTheLongestTheSystemTakes) {
  // The temporary name beside the page must fit too.
#if defined(_WIN32)
  // The whole path stays below MAX_PATH for the ANSI calls.
  const std::size_t longest = 259 - work_.Path("").size();
#else
  const std::size_t longest = 255;
#endif
  for (std::size_t length : {std::size_t{100}, longest - 16, longest - 1, longest}) {
    std::string name = std::string(length - 4, 'p') + ".htm";
    std::string filespec = kFilespec;
    filespec.replace(filespec.find("page.htm"), 8, name);
    work_.Write("list.txt", filespec);
    // A new page, then the same page replaced: only then is a temporary
    // name needed beside it.
    for (const char* turn : {"new", "replaced"}) {
      RunResult result = work_.Run({"list.txt"});
      EXPECT_EQ(result.exit_status, 0) << length << ", " << turn << ": " << result.output;
      EXPECT_EQ(work_.Read(name), new_page_) << length << ", " << turn;
    }
    fs::remove(work_.Path(name));
  }
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

#if !defined(_WIN32)

bool IsRoot() { return geteuid() == 0; }

// A FIFO whose writer opens it `delay` after the run starts, writes `text`
// and closes it. It gives up after five seconds without a reader.
class LateWriter {
 public:
  LateWriter(const std::string& path, std::string text, std::chrono::milliseconds delay)
      : thread_([path, text, delay] {
          std::this_thread::sleep_for(delay);
          int fd = -1;
          for (int tries = 0; fd < 0 && tries < 500; ++tries) {
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO: no reader yet
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (fd < 0) return;
          fcntl(fd, F_SETFL, 0);
          ssize_t ignored = write(fd, text.data(), text.size());
          (void)ignored;
          close(fd);
        }) {}
  ~LateWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(PublishTest, AFifoFilespecOrTemplateIsReadOnceItsWriterCame) {
  ASSERT_EQ(mkfifo(work_.Path("fifo.txt").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(work_.Path("fifo.htm").c_str(), 0644), 0);
  {
    LateWriter filespec(work_.Path("fifo.txt"), kFilespec, std::chrono::milliseconds(300));
    RunResult result = work_.Run({"fifo.txt"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
    EXPECT_EQ(work_.Read("page.htm"), new_page_);
  }
  std::string filespec = kFilespec;
  filespec.replace(filespec.find("template.htm"), 12, "fifo.htm");
  work_.Write("list.txt", filespec);
  work_.Write("page.htm", "old page");
  LateWriter writer(work_.Path("fifo.htm"), "<p>late</p>\n", std::chrono::milliseconds(300));
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(work_.Read("page.htm"), "<p>late</p>\r\n");
}

// A write lease on the template and on a listed file, let go `after` the run
// started; the run waits for both.
TEST_F(PublishTest, FilesUnderAWriteLeaseAreReadOnceItIsLetGo) {
  if (!IsRoot()) GTEST_SKIP() << "leasing files of the test's own is refused without root here";
  signal(SIGIO, SIG_IGN);  // the lease breaks are told to this process
  std::vector<int> leased;
  for (const char* name : {"template.htm", "files/a.zip"}) {
    int fd = open(work_.Path(name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
      close(fd);
      for (int other : leased) close(other);
      GTEST_SKIP() << "this file system takes no leases";
    }
    leased.push_back(fd);
  }
  int pid = StartProgram(work_.Request({"list.txt"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : leased) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
  }
  EXPECT_EQ(WaitForProgram(pid), 0);
  signal(SIGIO, SIG_DFL);
  EXPECT_EQ(work_.Read("page.htm"), new_page_);
}

// Watchers of the page (a deploy hook on inotify) hear of a write only once
// the new bytes are there: the old page is never opened for writing.
TEST_F(PublishTest, TheOldPageIsNeverOpenedForWriting) {
  work_.Write("page.htm", "old page");
  int watcher = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(inotify_add_watch(watcher, work_.Path("page.htm").c_str(), IN_OPEN | IN_CLOSE_WRITE),
            0);
  EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  EXPECT_EQ(work_.Read("page.htm"), new_page_);
  alignas(inotify_event) char events[4096];
  ssize_t size = read(watcher, events, sizeof events);
  for (ssize_t at = 0; at < size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    EXPECT_EQ(event->mask & IN_CLOSE_WRITE, 0u) << "the old page was written";
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  close(watcher);
}

// An existing page costs no descriptor of its own: with standard input,
// output, error and one more, the run still replaces it.
TEST_F(PublishTest, ReplacingAPageNeedsOneFreeDescriptor) {
  if (UnderChecker()) {
    GTEST_SKIP() << "a checker around the program needs descriptors of its own";
  }
  work_.Write("page.htm", "old page");
  RunRequest request = work_.Request({"list.txt"});
  request.open_files_limit = 4;
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(work_.Read("page.htm"), new_page_);
}

// Bind-mounts `source` on `target` for the scope, as a container's volume.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target, bool read_only = false)
      : target_(target) {
    mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ && read_only) {
      mounted_ =
          mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0 ||
          (umount(target.c_str()), false);
    }
  }
  ~BindMount() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

TEST_F(PublishTest, APageMountedIntoAReadOnlyFolderIsWrittenInPlace) {
  if (!IsRoot()) GTEST_SKIP() << "bind mounts need root";
  // The site's folder read-only, the page a writable file mounted into it.
  fs::create_directory(work_.Path("site"));
  work_.Write("site/page.htm", "");
  work_.Write("host.htm", "old page");
  BindMount site(work_.Path("site"), work_.Path("site"), /*read_only=*/true);
  if (!site.mounted()) GTEST_SKIP() << "cannot mount here";
  BindMount page(work_.Path("host.htm"), work_.Path("site/page.htm"));
  ASSERT_TRUE(page.mounted());
  std::string filespec = kFilespec;
  filespec.replace(filespec.find("page=page.htm"), 13, "page=site/page.htm");
  work_.Write("list.txt", filespec);
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_EQ(work_.Read("host.htm"), new_page_);
}

// The new page's bytes reach the disk before it takes the page's name, and
// the folder is flushed after: the order of the system calls, as strace
// sees them. (A power cut would show it; the order can be checked.)
TEST_F(PublishTest, ThePageIsFlushedBeforeItTakesTheName) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace (apt-get install strace)";
  if (UnderChecker()) GTEST_SKIP() << "a checker's own calls would be traced too";
  ASSERT_TRUE(ReplacedUnderStrace("fsync,fdatasync,rename,renameat,renameat2"));
  // One line a call: the flush of the page, the rename, the flush of the folder.
  std::vector<std::string> calls;
  for (std::string line : {work_.Read("calls.txt")}) {
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t end = line.find('\n', at);
      std::string call = line.substr(at, end - at);
      std::size_t name = call.find_first_not_of("0123456789 ");
      calls.push_back(call.substr(name, call.find('(') - name));
      at = end == std::string::npos ? line.size() : end + 1;
    }
  }
  ASSERT_EQ(calls.size(), 3u) << work_.Read("calls.txt");
  EXPECT_EQ(calls[0], "fsync");
  EXPECT_TRUE(calls[1].rfind("rename", 0) == 0) << calls[1];
  EXPECT_EQ(calls[2], "fsync");
}

// The new page's file is held (its lock tells a sweep that a live run owns
// it) before it is linked into its slot, and the slot's name is not
// removed after the rename: by then another run may have taken it.
TEST_F(PublishTest, TheSlotIsHeldBeforeItIsNamedAndLeftAloneAfterTheRename) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace (apt-get install strace)";
  if (UnderChecker()) GTEST_SKIP() << "a checker's own calls would be traced too";
  ASSERT_TRUE(ReplacedUnderStrace("fcntl,link,linkat,rename,renameat,renameat2,unlink,unlinkat"));
  const std::string calls = work_.Read("calls.txt");
  const std::size_t named = calls.find(".quendral-");
  ASSERT_NE(named, std::string::npos) << calls;
  const std::size_t link = calls.rfind("link", named);
  ASSERT_NE(link, std::string::npos) << calls;
  // The linked descriptor, from "/proc/self/fd/N", was locked before.
  const std::size_t fd_at = calls.find("/proc/self/fd/", link);
  ASSERT_LT(fd_at, named) << calls;
  const std::string fd = calls.substr(fd_at + 14, calls.find('"', fd_at) - fd_at - 14);
  const std::size_t locked = calls.find("fcntl(" + fd + ", F_OFD_SETLK");
  EXPECT_LT(locked, link) << calls;
  const std::size_t renamed = calls.find("rename", named);
  ASSERT_NE(renamed, std::string::npos) << calls;
  EXPECT_EQ(calls.find("unlink", renamed), std::string::npos) << calls;
}

TEST_F(PublishTest, APageMountedOnItsNameIsWrittenInPlace) {
  if (!IsRoot()) GTEST_SKIP() << "bind mounts need root";
  work_.Write("host.htm", "old page");
  work_.Write("page.htm", "");
  BindMount page(work_.Path("host.htm"), work_.Path("page.htm"));
  if (!page.mounted()) GTEST_SKIP() << "cannot mount here";
  // Written in place at once: no temporary is ever named beside the page
  // (a rename onto a mount point could only fail), so it costs no room.
  const int watcher = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(inotify_add_watch(watcher, work_.Path("").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(work_.Read("host.htm"), new_page_);
  alignas(inotify_event) char events[4096];
  const ssize_t size = read(watcher, events, sizeof events);
  for (ssize_t at = 0; at < size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    ADD_FAILURE() << "named beside the page: " << (event->len > 0 ? event->name : "");
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  close(watcher);
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

// A replaced page keeps its owner and group, each on its own: here the
// group alone differs from the runner's.
TEST_F(PublishTest, AReplacedPageKeepsAGroupOtherThanTheRunners) {
  if (!IsRoot()) GTEST_SKIP() << "giving a file away needs root";
  work_.Write("page.htm", "old page");
  ASSERT_EQ(chown(work_.Path("page.htm").c_str(), getuid(), kNobodyGroup), 0);
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(work_.Read("page.htm"), new_page_);
  struct stat info {};
  ASSERT_EQ(stat(work_.Path("page.htm").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(info.st_gid, kNobodyGroup);
}

// A POSIX ACL as the kernel stores it: version 2, then (tag, permissions,
// id) entries in tag order.
std::string Acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string blob;
  auto put = [&blob](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return blob;
}
constexpr std::uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                        kOther = 0x20, kUndefined = 0xFFFFFFFF, kNobody = 65534;

std::string Attribute(const std::string& path, const char* name) {
  char value[1024];
  ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

TEST_F(PublishTest, AReplacedPageKeepsItsAclAndExtendedAttributes) {
  work_.Write("page.htm", "old page");
  // The web server's user may read and write; the owning group nothing.
  const std::string acl = Acl({{kUserObj, 6, kUndefined},
                               {kUser, 6, kNobody},
                               {kGroupObj, 0, kUndefined},
                               {kMask, 6, kUndefined},
                               {kOther, 4, kUndefined}});
  const std::string page = work_.Path("page.htm");
  if (setxattr(page.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs";
  }
  ASSERT_EQ(setxattr(page.c_str(), "user.origin", "build-7", 7, 0), 0);
  struct stat before;
  ASSERT_EQ(stat(page.c_str(), &before), 0);
  EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
  EXPECT_EQ(work_.Read("page.htm"), new_page_);
  struct stat after;
  ASSERT_EQ(stat(page.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Attribute(page, "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(page, "user.origin"), "build-7");
}

// What the old page had is what the replaced one has: set-id and sticky
// bits too, and no ACL where it had none, whatever the folder's default.
TEST_F(PublishTest, AReplacedPageKeepsItsModeBitsAndOnlyItsOwnAcl) {
  struct Case {
    const char* what;
    mode_t mode;
    bool folder_default_acl;  // set after the old page was made
  };
  const Case cases[] = {
      {"set-user-id and set-group-id", 06755, false},
      {"sticky", 01644, false},
      {"no ACL of its own in a folder with a default one", 0640, true},
  };
  const std::string acl = Acl({{kUserObj, 7, kUndefined},
                               {kUser, 5, kNobody},
                               {kGroupObj, 5, kUndefined},
                               {kMask, 5, kUndefined},
                               {kOther, 5, kUndefined}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string site = work_.Path("site");
    fs::remove_all(site);
    fs::create_directory(site);
    work_.Write("site/page.htm", "old page");
    const std::string page = work_.Path("site/page.htm");
    ASSERT_EQ(chmod(page.c_str(), c.mode), 0);
    if (c.folder_default_acl &&
        setxattr(site.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "this file system keeps no ACLs";
    }
    std::string filespec = kFilespec;
    filespec.replace(filespec.find("page=page.htm"), 13, "page=site/page.htm");
    work_.Write("list.txt", filespec);
    struct stat before {};
    ASSERT_EQ(stat(page.c_str(), &before), 0);
    EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
    EXPECT_EQ(work_.Read("site/page.htm"), new_page_);
    struct stat after {};
    ASSERT_EQ(stat(page.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Attribute(page, "system.posix_acl_access"), "");
  }
}

// This host's name as the program's temporary names carry it.
std::string HostTag() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string tag;
  for (const char* at = name; *at != '\0' && tag.size() < 32; ++at) {
    const bool plain = std::isalnum(static_cast<unsigned char>(*at)) || *at == '.';
    tag += plain ? *at : '_';
  }
  return tag.empty() ? "host" : tag;
}

// With every slot in use, a run names its file by its process and first
// removes what ended runs of this host left by such names, another user's
// among them; it keeps a live run's (held locked), of any user, and every
// other host's (a folder shared over NFS), whatever its tag's length.
TEST_F(PublishTest, WithEverySlotInUseOnlyEndedRunsOfThisHostLoseTheirFiles) {
  if (!IsRoot()) GTEST_SKIP() << "another user's live run needs root to stage";
  const std::string site = work_.Path("site");
  fs::create_directory(site);
  ASSERT_EQ(chmod(site.c_str(), 0777), 0);
  // The run's own page, so that the new file can be given its owner.
  work_.Write("site/page.htm", "old page");
  ASSERT_EQ(chown(work_.Path("site/page.htm").c_str(), 65534, kNobodyGroup), 0);
  const std::string host = HostTag();
  // Slots this test holds, as live runs do.
  std::vector<int> held;
  for (int slot = 0; slot < 8; ++slot) {
    const std::string name =
        work_.Path("site/.page.htm.quendral-" + host + "-s" + std::to_string(slot));
    const int fd = open(name.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(HoldAsALiveRun(fd));
    held.push_back(fd);
  }
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string other_host(host.size(), host[0] == 'x' ? 'y' : 'x');
  const std::string ours_ended =
      ".page.htm.quendral-" + host + "-" + std::to_string(ended) + "-abc123";
  const std::string live = ".page.htm.quendral-" + host + "-1-abc123";  // root's, held below
  const std::string elsewhere =
      ".page.htm.quendral-" + other_host + "-" + std::to_string(ended) + "-abc123";
  for (const std::string& name : {ours_ended, live, elsewhere}) work_.Write("site/" + name, "x");
  const int live_fd = open(work_.Path("site/" + live).c_str(), O_RDWR);
  ASSERT_GE(live_fd, 0);
  ASSERT_TRUE(HoldAsALiveRun(live_fd));
  held.push_back(live_fd);
  std::string filespec = kFilespec;
  filespec.replace(filespec.find("page=page.htm"), 13, "page=site/page.htm");
  work_.Write("list.txt", filespec);
  RunRequest request = work_.Request({"list.txt"});
  request.unprivileged = true;
  RunResult result = RunProgram(request);
  for (int fd : held) close(fd);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(work_.Read("site/page.htm"), new_page_);
  EXPECT_FALSE(work_.Exists("site/" + ours_ended));
  EXPECT_TRUE(work_.Exists("site/" + live)) << "a live run's file removed";
  EXPECT_TRUE(work_.Exists("site/" + elsewhere)) << "another host's file removed";
  for (int slot = 0; slot < 8; ++slot) {
    EXPECT_TRUE(work_.Exists("site/.page.htm.quendral-" + host + "-s" + std::to_string(slot)));
  }
}

TEST_F(PublishTest, ANewPageGetsTheFoldersDefaultAclLikeAnyNewFile) {
  fs::create_directory(work_.Path("site"));
  const std::string acl = Acl({{kUserObj, 7, kUndefined},
                               {kUser, 5, kNobody},
                               {kGroupObj, 5, kUndefined},
                               {kMask, 5, kUndefined},
                               {kOther, 5, kUndefined}});
  const std::string site = work_.Path("site");
  if (setxattr(site.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs";
  }
  // A strict umask, which a default ACL overrides for any new file.
  mode_t umask_before = umask(077);
  int fd = open(work_.Path("site/touched").c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string filespec = kFilespec;
  filespec.replace(filespec.find("page=page.htm"), 13, "page=site/page.htm");
  work_.Write("list.txt", filespec);
  RunResult result = work_.Run({"list.txt"});
  umask(umask_before);
  EXPECT_EQ(result.exit_status, 0);
  const std::string expected = Attribute(work_.Path("site/touched"), "system.posix_acl_access");
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(Attribute(work_.Path("site/page.htm"), "system.posix_acl_access"), expected);
  struct stat touched, page;
  ASSERT_EQ(stat(work_.Path("site/touched").c_str(), &touched), 0);
  ASSERT_EQ(stat(work_.Path("site/page.htm").c_str(), &page), 0);
  EXPECT_EQ(page.st_mode, touched.st_mode);
}

#else  // _WIN32

// A reader that holds the page open without delete sharing (an editor, a
// virus scanner) blocks the replace: the run waits for it to let go.
TEST_F(PublishTest, AReaderHoldingThePageIsWaitedFor) {
  work_.Write("page.htm", "old page");
  HANDLE reader = CreateFileA(work_.Path("page.htm").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    CloseHandle(reader);
  });
  RunResult result = work_.Run({"list.txt"});
  release.join();
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(work_.Read("page.htm"), new_page_);
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

TEST_F(PublishTest, AReaderThatNeverLetsGoIsAWriteErrorAndTheOldPageStays) {
  work_.Write("page.htm", "old page");
  HANDLE reader = CreateFileA(work_.Path("page.htm").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const auto began = std::chrono::steady_clock::now();
  RunResult result = work_.Run({"list.txt"});
  // The replace was tried again for its whole time (waits doubling from
  // 10 ms, about 2.3 s), not given up before.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(IsFailureReport(result.output, "EWriteError", "Stream write error."))
      << result.output;
  CloseHandle(reader);
  EXPECT_EQ(work_.Read("page.htm"), "old page");
  EXPECT_EQ(TemporaryLeftovers(work_.Path("")), std::vector<std::string>{});
}

// This machine's name as the program's temporary names carry it.
std::string MachineTag() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = sizeof name;
  if (!GetComputerNameA(name, &length)) length = 0;
  std::string tag;
  for (DWORD i = 0; i < length && tag.size() < 32; ++i) {
    const bool plain = std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '.';
    tag += plain ? name[i] : '_';
  }
  return tag.empty() ? "host" : tag;
}

// What a killed run left in a slot goes; a live run's slot (held open, as
// a run holds its file) and another page's stay. Also for a page named on
// a drive without its folder ("C:page.htm": the current folder of that
// drive, where the run is started).
TEST_F(PublishTest, TemporaryFilesOfEndedRunsAreRemoved) {
  const std::string drive = work_.Path("").substr(0, 2);
  ASSERT_EQ(drive[1], ':') << work_.Path("");
  const std::string slot = ".page.htm.quendral-" + MachineTag() + "-s";
  for (const std::string& page : {std::string("page.htm"), drive + "page.htm"}) {
    SCOPED_TRACE(page);
    std::string filespec = kFilespec;
    filespec.replace(filespec.find("page=page.htm"), 13, "page=" + page);
    work_.Write("list.txt", filespec);
    work_.Write("page.htm", "old page");
    work_.Write(slot + "0", "left by a killed run");
    work_.Write(slot + "1", "a live run's");
    work_.Write(".other.htm.quendral-" + MachineTag() + "-s0", "another page's");
    HANDLE live =
        CreateFileA(work_.Path(slot + "1").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    EXPECT_EQ(work_.Run({"list.txt"}).exit_status, 0);
    CloseHandle(live);
    EXPECT_EQ(work_.Read("page.htm"), new_page_);
    EXPECT_FALSE(work_.Exists(slot + "0"));
    EXPECT_TRUE(work_.Exists(slot + "1"));
    EXPECT_TRUE(work_.Exists(".other.htm.quendral-" + MachineTag() + "-s0"));
    fs::remove(work_.Path(slot + "0"));
    fs::remove(work_.Path(slot + "1"));
    fs::remove(work_.Path(".other.htm.quendral-" + MachineTag() + "-s0"));
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace quendral::testing
