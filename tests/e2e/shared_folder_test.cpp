// A folder that others write: the run as the webmaster, the folder's
// links, files, cache and locks made by an uploader, a second account.
// Both are numeric ids that root switches to (setpriv for the run); where
// the tests are not root, they report themselves skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/checkers.h"

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kWebmaster = 2001;
constexpr uid_t kUploader = 2002;
constexpr gid_t kUploaders = 3000;  // both are in it: the folder is theirs

constexpr char kSetpriv[] = "/usr/bin/setpriv";

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a second account needs root";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv (util-linux)";
    work_.Write("site/template.htm", "<table>\n****1\n</table>\n");
    work_.Write("site/files/a.zip", "release");
    work_.Write("home/secret", "the webmaster's secret");
    Filespec("");
    for (const char* mine : {"site", "site/template.htm", "site/list.txt", "site/files",
                             "site/files/a.zip", "home", "home/secret"}) {
      Own(mine, kWebmaster);
    }
    chmod(work_.Path("home").c_str(), 0700);
    chmod(work_.Path("home/secret").c_str(), 0600);
    // Group-writable and not sticky: an uploader may create, rename and
    // remove any name in it.
    chmod(work_.Path("site/files").c_str(), 0775);
  }

  // The filespec: the page and the sums inside the folder, as an
  // unwary layout has them, and `more` options.
  void Filespec(const std::string& more) {
    work_.Write("site/list.txt",
                "[options]\ntemplate=template.htm\npage=files/index.html\ntargetdir=files\n"
                "serverdir=dl\nunlisted=1\nchecksums=files/SHA256SUMS\n" +
                    more + "[files]\nDownloads\n");
    Own("site/list.txt", kWebmaster);
  }

  void Own(const std::string& name, uid_t owner) {
    ASSERT_EQ(lchown(work_.Path(name).c_str(), owner, kUploaders), 0) << name;
  }
  // What an uploader leaves: a file, or a link to `target`.
  void UploaderFile(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    work_.Write(name, bytes);
    Own(name, kUploader);
    chmod(work_.Path(name).c_str(), mode);
  }
  void Link(const std::string& name, const std::string& target, uid_t owner) {
    fs::remove(work_.Path(name));
    fs::create_symlink(target, work_.Path(name));
    Own(name, owner);
  }

  RunResult RunAsWebmaster(std::vector<std::string> arguments = {"list.txt"}) {
    RunRequest request = work_.Request({});
    request.directory = work_.Path("site");
    request.program = kSetpriv;
    request.arguments = {"--reuid=" + std::to_string(kWebmaster),
                         "--regid=" + std::to_string(kUploaders), "--clear-groups",
                         QuendralBinary()};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    return RunProgram(request);
  }

  struct stat Stat(const std::string& name) {
    struct stat info {};
    EXPECT_EQ(lstat(work_.Path(name).c_str(), &info), 0) << name;
    return info;
  }

  Workspace work_;
};

// Another user's link where the run writes, dangling or leading to the
// webmaster's own file, is refused with its owner named: status 1, and
// neither the page nor the sums are written anywhere. --check says so.
TEST_F(SharedFolderTest, AnotherUsersLinkAtAWrittenPathIsRefused) {
  struct Case {
    const char* path;
    const char* target;
  } cases[] = {
      {"site/files/SHA256SUMS", "../../home/secret"},
      {"site/files/SHA256SUMS", "../../home/made-by-the-run"},
      {"site/files/index.html", "../../home/secret"},
      {"site/files/index.html", "../../home/made-by-the-run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -> " + c.target);
    fs::remove(work_.Path("site/files/index.html"));
    fs::remove(work_.Path("site/files/SHA256SUMS"));
    Link(c.path, c.target, kUploader);
    for (bool check : {true, false}) {
      const RunResult result = check ? RunAsWebmaster({"--check", "list.txt"}) : RunAsWebmaster();
      EXPECT_EQ(result.exit_status, 1) << result.output << result.errors;
      EXPECT_NE(
          result.errors.find(std::string("\"") + (c.path + 5) +
                             "\" is a symbolic link of uid 2002, who is neither you nor root"),
          std::string::npos)
          << result.errors;
    }
    EXPECT_EQ(work_.Read("home/secret"), "the webmaster's secret");
    EXPECT_FALSE(work_.Exists("home/made-by-the-run"));
    EXPECT_TRUE(S_ISLNK(Stat(c.path).st_mode));
    // The other of the two is not written either.
    EXPECT_FALSE(work_.Exists(std::string(c.path).find("SUMS") != std::string::npos
                                  ? "site/files/index.html"
                                  : "site/files/SHA256SUMS"));
  }
}

// The webmaster's own link to a page elsewhere keeps working: the file it
// leads to is replaced, the link stays.
TEST_F(SharedFolderTest, TheWebmastersOwnLinkIsFollowed) {
  work_.Write("site/pages/index.html", "old page");
  Own("site/pages", kWebmaster);
  Own("site/pages/index.html", kWebmaster);
  Link("site/files/index.html", "../pages/index.html", kWebmaster);
  const RunResult result = RunAsWebmaster();
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_TRUE(S_ISLNK(Stat("site/files/index.html").st_mode));
  EXPECT_NE(work_.Read("site/pages/index.html").find("a.zip"), std::string::npos);
}

// Another user's file at the sums' path, writable by all and held by its
// owner's flock, is replaced by the webmaster's own file at once.
TEST_F(SharedFolderTest, AnotherUsersFileIsReplacedNeverWrittenThrough) {
  UploaderFile("site/files/SHA256SUMS", "forged", 0666);
  const int held = open(work_.Path("site/files/SHA256SUMS").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const auto started = std::chrono::steady_clock::now();
  const RunResult result = RunAsWebmaster();
  const auto waited = std::chrono::steady_clock::now() - started;
  close(held);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_LT(waited, std::chrono::seconds(20)) << "the run waited for the uploader's lock";
  const struct stat sums = Stat("site/files/SHA256SUMS");
  EXPECT_EQ(sums.st_uid, kWebmaster);
  EXPECT_EQ(sums.st_mode & 0022, 0u) << "another's mode carried over";
  EXPECT_NE(work_.Read("site/files/SHA256SUMS").find("  a.zip\n"), std::string::npos);
}

// A feed in the folder: never an upload of its own page, and believed
// unchanged only as the webmaster wrote it. An uploader's copy of the same
// bytes is replaced by the webmaster's own file; an uploader's link there
// is refused, as at the page's path.
TEST_F(SharedFolderTest, AFeedInTheFolderIsTheWebmastersOwn) {
  Filespec("feed=files/releases.atom\nfeed_url=https://example.org/\nfeed_title=Releases\n");
  RunResult result = RunAsWebmaster();
  ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(work_.Read("site/files/index.html").find("releases.atom"), std::string::npos);
  EXPECT_EQ(Stat("site/files/releases.atom").st_uid, kWebmaster);
  const std::string feed = work_.Read("site/files/releases.atom");
  EXPECT_NE(feed.find("<title>a.zip</title>"), std::string::npos) << feed;

  fs::remove(work_.Path("site/files/releases.atom"));
  UploaderFile("site/files/releases.atom", feed, 0666);
  result = RunAsWebmaster();
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(Stat("site/files/releases.atom").st_uid, kWebmaster);
  EXPECT_EQ(Stat("site/files/releases.atom").st_mode & 0022, 0u);
  EXPECT_EQ(work_.Read("site/files/releases.atom"), feed);

  Link("site/files/releases.atom", "../../home/secret", kUploader);
  result = RunAsWebmaster();
  EXPECT_EQ(result.exit_status, 1) << result.output << result.errors;
  EXPECT_NE(result.errors.find("\"files/releases.atom\" is a symbolic link of uid 2002"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(work_.Read("home/secret"), "the webmaster's secret");
  EXPECT_TRUE(S_ISLNK(Stat("site/files/releases.atom").st_mode));
}

// A page that must be written in place (it has a second name): a reader's
// flock is no lock of a writer's and stands in nobody's way; a read lock
// another holds is waited for about 30 s, then the run fails naming the
// page, which stays as it was.
TEST_F(SharedFolderTest, NoLockAnotherHoldsIsWaitedForWithoutEnd) {
  if (UnderChecker()) GTEST_SKIP() << "the wait is the point, not the checker's";
  Filespec("");
  work_.Write("site/files/index.html", "old page");
  Own("site/files/index.html", kWebmaster);
  ASSERT_EQ(
      link(work_.Path("site/files/index.html").c_str(), work_.Path("site/other.html").c_str()), 0);
  for (bool read_lock : {false, true}) {
    SCOPED_TRACE(read_lock ? "a read lock" : "a flock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t reader = fork();
    if (reader == 0) {
      if (setgid(kUploaders) != 0 || setuid(kUploader) != 0) _exit(2);
      const int fd = open(work_.Path("site/files/index.html").c_str(), O_RDONLY);
      struct flock range {};
      range.l_type = F_RDLCK;
      range.l_whence = SEEK_SET;
      const bool locked =
          fd >= 0 && (read_lock ? fcntl(fd, F_OFD_SETLK, &range) == 0 : flock(fd, LOCK_EX) == 0);
      if (write(ready[1], locked ? "y" : "n", 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');
    std::string before = work_.Read("site/files/index.html");
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = RunAsWebmaster();
    const auto waited = std::chrono::steady_clock::now() - started;
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    if (!read_lock) {
      EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
      EXPECT_LT(waited, std::chrono::seconds(20));
      EXPECT_NE(work_.Read("site/files/index.html"), before);
      continue;
    }
    EXPECT_EQ(result.exit_status, 1) << result.output << result.errors;
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_NE(result.errors.find("cannot write page \"files/index.html\": another process held a "
                                 "lock on it for 30 seconds"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(work_.Read("site/files/index.html"), before);
  }
}

// Links in the folder: by default only where the link's owner also owns
// what it leads to; "all" as before, "none" none. A link left out is left
// out of the page and the sums alike; one that cannot be read for its sum
// (/proc/self/mem) is left out with a line, and the run goes on.
TEST_F(SharedFolderTest, LinksInTheFolderAreListedAsTheKeySays) {
  UploaderFile("site/files/theirs.zip", "the uploader's own");
  Link("site/files/to-secret.txt", "../../home/secret", kUploader);
  Link("site/files/to-status.txt", "/proc/self/status", kUploader);
  Link("site/files/to-theirs.zip", "theirs.zip", kUploader);
  Link("site/files/to-mine.zip", "a.zip", kWebmaster);
  const std::set<std::string> owned = {"a.zip", "theirs.zip", "to-theirs.zip", "to-mine.zip"};
  struct Case {
    const char* option;
    std::set<std::string> listed;
  } cases[] = {
      {"", owned},
      {"unlisted_symlinks=owner\n", owned},
      {"unlisted_symlinks=none\n", {"a.zip", "theirs.zip"}},
      {"unlisted_symlinks=all\n",
       {"a.zip", "theirs.zip", "to-theirs.zip", "to-mine.zip", "to-secret.txt", "to-status.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Filespec(c.option);
    const RunResult result = RunAsWebmaster();
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::string page = work_.Read("site/files/index.html");
    const std::string sums = work_.Read("site/files/SHA256SUMS");
    for (const char* name : {"a.zip", "theirs.zip", "to-theirs.zip", "to-mine.zip", "to-secret.txt",
                             "to-status.txt"}) {
      const bool listed = c.listed.count(name) != 0;
      EXPECT_EQ(page.find(std::string(">") + name + "<") != std::string::npos, listed) << name;
      EXPECT_EQ(sums.find(std::string("  ") + name + "\n") != std::string::npos, listed) << name;
    }
    EXPECT_EQ(sums.find("SHA256SUMS"), std::string::npos) << "the sums list themselves";
  }
  Link("site/files/to-mem", "/proc/self/mem", kUploader);
  Filespec("unlisted_symlinks=all\n");
  const RunResult result = RunAsWebmaster();
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_NE(result.errors.find("cannot read upload \"to-mem\" for its checksum: "),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(work_.Read("site/files/index.html").find("to-mem"), std::string::npos);
  EXPECT_EQ(work_.Read("site/files/SHA256SUMS").find("to-mem"), std::string::npos);
}

// An upload another account saved unreadable is nobody's to mend here: a
// warning, left out of the page and the sums, and neither the run nor a
// check fails for it.
TEST_F(SharedFolderTest, AnUnreadableUploadIsAWarningNotAFailure) {
  UploaderFile("site/files/private.zip", "the uploader's alone", 0600);
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "--check" : "a run");
    const RunResult result = check ? RunAsWebmaster({"--check", "list.txt"}) : RunAsWebmaster();
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors,
              "quendral: warning: cannot open unlisted file \"files/private.zip\": Permission "
              "denied; it is left out of the page\n");
  }
  EXPECT_EQ(work_.Read("site/files/index.html").find("private.zip"), std::string::npos);
  EXPECT_EQ(work_.Read("site/files/SHA256SUMS").find("private.zip"), std::string::npos);
}

// The cache is used only as the webmaster wrote it: a FIFO an uploader put
// at its name hangs nothing, another user's cache is not believed, and a
// sparse one far larger than its records is not read. Each is told and
// replaced by the webmaster's own, mode 0600; a run over unchanged files
// then rewrites neither the sums nor the cache.
TEST_F(SharedFolderTest, TheCacheIsUsedOnlyAsTheWebmasterWroteIt) {
  const std::string cache = "site/files/.SHA256SUMS.quendral-cache";
  ASSERT_EQ(RunAsWebmaster().exit_status, 0);
  const std::string good = work_.Read(cache);
  struct Case {
    const char* what;
    const char* told;
  } cases[] = {
      {"a FIFO", "is not a regular file"},
      {"another user's", "belongs to uid 2002"},
      {"sparse, of 6 GiB", "is larger than its records can need"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(work_.Path(cache));
    if (c.what[0] == 'a' && c.what[1] == ' ') {
      ASSERT_EQ(mkfifo(work_.Path(cache).c_str(), 0666), 0);
      Own(cache, kUploader);
    } else if (c.what[0] == 'a') {
      UploaderFile(cache, good, 0644);
    } else {
      work_.Write(cache, good);
      Own(cache, kWebmaster);
      chmod(work_.Path(cache).c_str(), 0600);
      ASSERT_EQ(truncate(work_.Path(cache).c_str(), off_t{6} << 30), 0);
    }
    // A check tells it too, and fails on it.
    const RunResult checked = RunAsWebmaster({"--check", "list.txt"});
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_NE(checked.errors.find(c.told), std::string::npos) << checked.errors;
    const RunResult result = RunAsWebmaster();
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_NE(result.errors.find(c.told), std::string::npos) << result.errors;
    const struct stat made = Stat(cache);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_uid, kWebmaster);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_LT(made.st_size, 4096);
  }
  const ino_t sums = Stat("site/files/SHA256SUMS").st_ino;
  const ino_t cached = Stat(cache).st_ino;
  const RunResult again = RunAsWebmaster();
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.errors, "");
  EXPECT_EQ(Stat("site/files/SHA256SUMS").st_ino, sums);
  EXPECT_EQ(Stat(cache).st_ino, cached);
}

// "checksums_cache" keeps the cache outside the served folder.
TEST_F(SharedFolderTest, TheCacheCanLiveOutsideTheFolder) {
  fs::create_directory(work_.Path("site/cache"));
  Own("site/cache", kWebmaster);
  Filespec("checksums_cache=cache/sums.cache\n");
  const RunResult result = RunAsWebmaster();
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_TRUE(work_.Exists("site/cache/sums.cache"));
  EXPECT_FALSE(work_.Exists("site/files/.SHA256SUMS.quendral-cache"));
  EXPECT_EQ(Stat("site/cache/sums.cache").st_mode & 07777, 0600u);
  const RunResult again = RunAsWebmaster();
  EXPECT_EQ(again.errors, "");
}

// Names in the sums as the installed GNU sha256sum writes them: a line
// feed, a carriage return and a backslash escaped, and the line marked.
TEST(SumNamesTest, AreWrittenAsTheInstalledSha256sumWritesThem) {
  if (access("/usr/bin/sha256sum", X_OK) != 0) GTEST_SKIP() << "no sha256sum (coreutils)";
  Workspace work;
  const std::vector<std::string> names = {"a.zip", "back\\slash", "cr\rname", "lf\nname",
                                          "plain name"};
  for (const std::string& name : names) work.Write("files/" + name, "bytes of " + name);
  work.Write("template.htm", "****1\n");
  work.Write("list.txt",
             "[options]\ntemplate=template.htm\npage=page.htm\ntargetdir=files\nunlisted=1\n"
             "checksums=SUMS\n[files]\nDownloads\n");
  const RunResult ours = work.Run({"list.txt"});
  ASSERT_EQ(ours.exit_status, 0) << ours.output << ours.errors;
  RunRequest request = work.Request({});
  request.directory = work.Path("files");
  request.program = "/usr/bin/sha256sum";
  request.arguments = names;
  const RunResult theirs = RunProgram(request);
  ASSERT_EQ(theirs.exit_status, 0) << theirs.errors;
  EXPECT_EQ(work.Read("SUMS"), theirs.output);
}

}  // namespace
}  // namespace quendral::testing
