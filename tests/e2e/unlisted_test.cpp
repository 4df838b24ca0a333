// The "unlisted" key end to end: the folder's files that no entry names
// join a section, and each page equals the page of the same files listed
// by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e2e/subprocess.h"
#include "e2e/workspace.h"

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kTemplate[] = "<table>\n****1\n<tr>middle</tr>\n****2\n</table>\n";

struct UnlistedCase {
  const char* what;
  std::string filespec;         // with the key; its [options] are given below it
  std::string by_hand;          // the same files listed by hand
  std::string diagnostic = "";  // a line standard error holds, if any
};

std::string Options(const std::string& extra, const std::string& page = "page.htm",
                    const std::string& template_name = "template.htm") {
  return "[options]\r\ntemplate=" + template_name + "\r\npage=" + page +
         "\r\ntargetdir=files\r\nserverdir=/dl\r\n" + extra;
}

// The folder's files in byte order of their names, upper case before lower.
#if defined(_WIN32)
const std::string kAllByHand = "C.txt\r\nZ9.bin\r\na.txt\r\nb.zip\r\n~last.txt\r\n";
const std::string kAllButA = "C.txt\r\nZ9.bin\r\nb.zip\r\n~last.txt\r\n";
#else
// A link to a file counts as a file.
const std::string kAllByHand = "C.txt\r\nZ9.bin\r\na.txt\r\nb.zip\r\nlink.txt\r\n~last.txt\r\n";
const std::string kAllButA = "C.txt\r\nZ9.bin\r\nb.zip\r\nlink.txt\r\n~last.txt\r\n";
#endif

// A name after every lower-case letter, of characters a link takes as they
// are: its row is the one the same name listed by hand gets.
constexpr char kLast[] = "files/~last.txt";

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The path of an upload named `name` (UTF-8) in the folder "files".
fs::path UploadPath(const Workspace& work, const std::string& name) {
#if defined(_WIN32)
  return fs::path(work.Path("files")) /
         fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
#else
  return fs::path(work.Path("files/" + name));  // bytes, whether UTF-8 or not
#endif
}

class UnlistedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.Write("template.htm", kTemplate);
    work_.WriteFile("files/b.zip", 12345, kMarch5th2004);
    work_.WriteFile("files/a.txt", 10, kJuly7th2004);
    work_.WriteFile("files/C.txt", 2048, kJuly7th2004);
    work_.WriteFile("files/Z9.bin", 7, kMarch5th2004);
    work_.WriteFile(kLast, 1, kMarch5th2004);
    // Left out: hidden files, folders and what is in them.
    work_.WriteFile("files/.hidden", 5, kMarch5th2004);
    work_.WriteFile("files/sub/inner.txt", 5, kMarch5th2004);
#if !defined(_WIN32)
    fs::create_symlink("a.txt", work_.Path("files/link.txt"));
    fs::create_symlink("nowhere", work_.Path("files/dangling"));
    fs::create_symlink("sub", work_.Path("files/folder-link"));
    ASSERT_EQ(::mkfifo(work_.Path("files/pipe").c_str(), 0600), 0);
#endif
  }

  // Runs `filespec` written as `name`; the page it writes is read from `page`.
  RunResult RunOne(const std::string& name, const std::string& filespec, const std::string& page,
                   std::string* page_bytes) {
    work_.Write(name, filespec);
    RunResult result = work_.Run({name});
    *page_bytes = work_.Exists(page) ? work_.Read(page) : "(no page)";
    fs::remove(work_.Path(page));
    return result;
  }

  void ExpectSamePage(const UnlistedCase& test, const std::string& name = "list.txt",
                      const std::string& page = "page.htm") {
    SCOPED_TRACE(test.what);
    std::string unlisted_page, by_hand_page;
    RunResult unlisted = RunOne(name, test.filespec, page, &unlisted_page);
    RunResult by_hand = RunOne("by-hand.txt", test.by_hand, "page.htm", &by_hand_page);
    EXPECT_EQ(unlisted.exit_status, 0);
    EXPECT_EQ(unlisted.output, by_hand.output);
    EXPECT_TRUE(unlisted.output.ends_with("Filespec parsed OK\r\n")) << unlisted.output;
    EXPECT_EQ(unlisted_page, by_hand_page);
    if (test.diagnostic.empty()) {
      EXPECT_EQ(unlisted.errors, "");
    } else {
      EXPECT_NE(unlisted.errors.find(test.diagnostic), std::string::npos) << unlisted.errors;
    }
    // The same files by hand, with no mistake of their own to tell.
    if (test.diagnostic.find("lists files") == std::string::npos) {
      EXPECT_EQ(by_hand.errors, "");
    }
  }

  Workspace work_;
};

// Newest first holds for times before 1970 too: such a file is the oldest,
// last, not taken for a time far in the future.
TEST_F(UnlistedTest, NewestOrderPutsAFileFromBefore1970Last) {
  work_.WriteFile("files/before-1970.txt", 3, -365 * 86400);
  work_.Write("list.txt",
              Options("unlisted=1\r\nunlisted_order=newest\r\n") + "[files]\r\nUploads\r\n");
  const RunResult result = work_.Run({"list.txt"});
  ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
  const std::string page = work_.Read("page.htm");
  const std::size_t last = page.rfind("<!-- New file:");
  ASSERT_NE(last, std::string::npos);
  const std::string row = "<!-- New file:before-1970.txt -->";
  EXPECT_EQ(page.compare(last, row.size(), row), 0) << page.substr(last, 60);
}

// A file changed less than unlisted_min_age seconds ago waits for a later
// run. Every upload here was just written, with an old last write time as
// scp -p gives it: its change time tells (POSIX); where the system keeps
// none, the last write time does (Windows).
TEST_F(UnlistedTest, UploadsChangedAMomentAgoWaitForALaterRun) {
#if defined(_WIN32)
  const std::string held_back = kAllByHand;
#else
  const std::string held_back = "";
#endif
  ExpectSamePage({"an hour",
                  Options("unlisted=1\r\nunlisted_min_age=3600\r\n") + "[files]\r\nUploads\r\n",
                  Options("") + "[files]\r\nUploads\r\n" + held_back});
  ExpectSamePage({"0 holds back nothing",
                  Options("unlisted=1\r\nunlisted_min_age=0\r\n") + "[files]\r\nUploads\r\n",
                  Options("") + "[files]\r\nUploads\r\n" + kAllByHand});
}

TEST_F(UnlistedTest, AddsTheFolderFilesNoEntryNamesAsIfListedByHand) {
  const std::vector<UnlistedCase> cases = {
      {"every file, in byte order, hidden files, folders and special files left out",
       Options("unlisted=1\r\n") + "[files]\r\nAll\r\n",
       Options("") + "[files]\r\nAll\r\n" + kAllByHand},
      {"after the section's own entries, none twice",
       Options("unlisted=1\r\n") + "[files]\r\nAll\r\nb.zip|The B archive\r\n",
       Options("") + "[files]\r\nAll\r\nb.zip|The B archive\r\nC.txt\r\nZ9.bin\r\na.txt\r\n" +
           kAllByHand.substr(kAllByHand.find("b.zip\r\n") + 7)},
      {"a file listed in another section, \"./\" before its name",
       Options("unlisted=2\r\n") + "[files]\r\nMain\r\n./a.txt|The A\r\n[files2]\r\nMore\r\n",
       Options("") + "[files]\r\nMain\r\n./a.txt|The A\r\n[files2]\r\nMore\r\n" + kAllButA},
      {"a file listed in a section no marker shows",
       Options("unlisted=1\r\n") + "[files]\r\nAll\r\n[files4]\r\nHidden\r\na.txt\r\n",
       Options("") + "[files]\r\nAll\r\n" + kAllButA + "[files4]\r\nHidden\r\na.txt\r\n",
       "quendral: [files4] lists files, but template \"template.htm\" has no \"****4\" marker"},
      {"the key's case and quotes", Options("UnListed=\"1\"\r\n") + "[files]\r\nAll\r\n",
       Options("") + "[files]\r\nAll\r\n" + kAllByHand},
      {"the first of two keys",
       Options("unlisted=2\r\nunlisted=1\r\n") + "[files]\r\nMain\r\n[files2]\r\nMore\r\n",
       Options("") + "[files]\r\nMain\r\n[files2]\r\nMore\r\n" + kAllByHand},
      {"a value that names no section", Options("unlisted=5\r\n") + "[files]\r\nAll\r\n",
       Options("") + "[files]\r\nAll\r\n",
       "quendral: the value of \"unlisted\" in [options] of \"list.txt\", \"5\", names no file "
       "section"},
      {"an empty value", Options("unlisted=\r\n") + "[files]\r\nAll\r\n",
       Options("") + "[files]\r\nAll\r\n",
       "\"unlisted\" in [options] of \"list.txt\", \"\", names no file section"},
      {"a value with a blank", Options("unlisted= 1\r\n") + "[files]\r\nAll\r\n",
       Options("") + "[files]\r\nAll\r\n",
       "\"unlisted\" in [options] of \"list.txt\", \" 1\", names no file section"},
      {"a section the filespec lacks", Options("unlisted=2\r\n") + "[files]\r\nAll\r\n",
       Options("") + "[files]\r\nAll\r\n",
       "quendral: \"unlisted=2\" in [options] of \"list.txt\": the filespec has no [files2] "
       "section with a heading line"},
      {"a section without a heading line",
       Options("unlisted=2\r\n") + "[files]\r\nAll\r\n[files2]\r\n; none yet\r\n",
       Options("") + "[files]\r\nAll\r\n",
       "the filespec has no [files2] section with a heading line"},
      {"a section no marker shows",
       Options("unlisted=3\r\n") + "[files]\r\nAll\r\n[files3]\r\nThird\r\n",
       Options("") + "[files]\r\nAll\r\n[files3]\r\nThird\r\n",
       "template \"template.htm\" has no \"****3\" marker line to show [files3], so no files are "
       "added"},
  };
  for (const UnlistedCase& test : cases) ExpectSamePage(test);
}

TEST_F(UnlistedTest, LeavesOutThePageFilespecAndTemplateThatLieInTheFolder) {
  // Named by other routes than the target folder's own, and the page there
  // from a run before.
  work_.Write("files/list.txt",
              Options("unlisted=1\r\n", "./files/index.html", "files/../files/t.htm") +
                  "[files]\r\nAll\r\n");
  work_.Write("files/t.htm", kTemplate);
  work_.Write("files/index.html", "old page\n");
  UnlistedCase test{"the run's own files",
                    Options("unlisted=1\r\n", "./files/index.html", "files/../files/t.htm") +
                        "[files]\r\nAll\r\n",
                    Options("") + "[files]\r\nAll\r\n" + kAllByHand};
  ExpectSamePage(test, "files/list.txt", "files/index.html");
}

TEST_F(UnlistedTest, NamesCompareAsTheFileSystemDoes) {
  // A different case names the same file only where names match without
  // regard to case.
  const std::string listed = "[files]\r\nAll\r\nA.TXT|Upper\r\n";
#if defined(_WIN32)
  const std::string by_hand = listed + kAllButA;
#else
  const std::string by_hand = listed + kAllByHand;
#endif
  ExpectSamePage(
      {"A.TXT listed, a.txt there", Options("unlisted=1\r\n") + listed, Options("") + by_hand});
}

// The names of the file rows of `page`, in order.
std::vector<std::string> RowNames(const std::string& page) {
  std::vector<std::string> names;
  const std::string start = "  <!-- New file:";
  for (std::size_t at = page.find(start); at != std::string::npos; at = page.find(start, at)) {
    at += start.size();
    names.push_back(page.substr(at, page.find(" -->", at) - at));
  }
  return names;
}

// An upload folder as releases fill it: the order asked for, upload tools'
// leftovers left out by patterns.
TEST_F(UnlistedTest, OrdersAndPatternsShapeWhatTheFolderAdds) {
  constexpr std::time_t kDay = 86400;
  work_.WriteFile("rel/README.txt", 1, kMarch5th2004 - 300 * kDay);
  work_.WriteFile("rel/app-1.9.zip", 1, kMarch5th2004);
  work_.WriteFile("rel/app-1.10.zip", 1, kJuly7th2004);
  work_.WriteFile("rel/app-2.0.tar.gz", 1, kJuly7th2004);  // as new as 1.10
  work_.WriteFile("rel/app-10.0.zip", 1, kMarch5th2004 + 3600);
  work_.WriteFile("rel/app-3.2-win64.zip.part", 1, kJuly7th2004 + kDay);
  work_.WriteFile("rel/app-3.2.tar.gz.crdownload", 1, kJuly7th2004 + kDay);
  const std::string leftovers = "unlisted_ignore=*.part *.crdownload\r\n";
  struct Case {
    const char* what;
    std::string options;
    std::string entries;
    std::vector<std::string> rows;
    std::string diagnostic = "";
  };
  const std::vector<Case> cases = {
    {"version order",
     "unlisted_order=version\r\n" + leftovers,
     "",
     {"README.txt", "app-1.9.zip", "app-1.10.zip", "app-2.0.tar.gz", "app-10.0.zip"}},
    {"newest first, a tie by name",
     "UNLISTED_ORDER=\"Newest\"\r\n" + leftovers,
     "",
     {"app-1.10.zip", "app-2.0.tar.gz", "app-10.0.zip", "app-1.9.zip", "README.txt"}},
    {"byte order, as without the key",
     "unlisted_order=name\r\n" + leftovers,
     "",
     {"README.txt", "app-1.10.zip", "app-1.9.zip", "app-10.0.zip", "app-2.0.tar.gz"}},
    {"listed entries keep their place",
     "unlisted_order=version\r\n" + leftovers,
     "app-10.0.zip|Latest\r\n",
     {"app-10.0.zip", "README.txt", "app-1.9.zip", "app-1.10.zip", "app-2.0.tar.gz"}},
    {"an unknown order",
     "unlisted_order=date\r\n" + leftovers,
     "",
     {"README.txt", "app-1.10.zip", "app-1.9.zip", "app-10.0.zip", "app-2.0.tar.gz"},
     "quendral: the value of \"unlisted_order\" in [options] of \"list.txt\", \"date\", names "
     "no order: write name, version, newest or version-desc; the files are added in order of "
     "names"},
    {"\"?\" and a set",
     "unlisted_ignore= app-?.?.*  [QR]* \r\n",
     "",
     {"app-1.10.zip", "app-10.0.zip", "app-3.2-win64.zip.part"}},
#if defined(_WIN32)
    {"patterns compare as the file system compares names",
     "unlisted_ignore=*.PART *.CRDOWNLOAD\r\n",
     "",
     {"README.txt", "app-1.10.zip", "app-1.9.zip", "app-10.0.zip", "app-2.0.tar.gz"}},
#else
    {"patterns compare as the file system compares names",
     "unlisted_ignore=*.PART *.CRDOWNLOAD\r\n",
     "",
     {"README.txt", "app-1.10.zip", "app-1.9.zip", "app-10.0.zip", "app-2.0.tar.gz",
      "app-3.2-win64.zip.part", "app-3.2.tar.gz.crdownload"}},
#endif
    {"\"*\", and a listed file that matches",
     "unlisted_ignore=*\r\n",
     "app-3.2-win64.zip.part|Still uploading\r\n",
     {"app-3.2-win64.zip.part"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work_.Write("list.txt",
                "[options]\r\ntemplate=template.htm\r\npage=page.htm\r\ntargetdir=rel\r\n"
                "unlisted=1\r\n" +
                    c.options + "[files]\r\nReleases\r\n" + c.entries);
    RunResult result = work_.Run({"list.txt"});
    EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
    EXPECT_EQ(RowNames(work_.Read("page.htm")), c.rows);
    EXPECT_EQ(ErrorLines(result.errors), c.diagnostic.empty() ? "" : c.diagnostic + "\n");
  }
}

// Whoever may write into the folder names its files: a name is text on the
// page and its link leads to the file, whatever the name holds.
TEST_F(UnlistedTest, AFolderNameIsTextOnThePageAndItsLinkLeadsToTheFile) {
  struct Name {
    const char* what;
    std::string name;  // UTF-8 where Windows must hold it
    std::string text;  // the link's text and the row's comment
    std::string link;  // after "/dl/"
  };
  const std::vector<Name> names = {
    {"an ampersand, quotes, blanks", "a&b 'c'.zip", "a&amp;b &#39;c&#39;.zip",
     "a%26b%20%27c%27.zip"},
    {"a fragment, a query's start, an escape", "#1 ;%41.zip", "#1 ;%41.zip", "%231%20%3B%2541.zip"},
    {"letters beyond ASCII and an emoji", "caf\xC3\xA9 \xF0\x9F\x98\x80.zip",
     "caf&#xE9; &#x1F600;.zip", "caf%C3%A9%20%F0%9F%98%80.zip"},
#if !defined(_WIN32)  // characters Windows keeps out of names
    {"the end of a comment", "x-->y.zip", "x--&gt;y.zip", "x--%3Ey.zip"},
    {"markup", "<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;",
     "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"},
    {"a double quote and a query", "\"q\" ?.zip", "&quot;q&quot; ?.zip", "%22q%22%20%3F.zip"},
    {"a line break and a tab", "a\nb\tc.zip", "a&#xFFFD;b&#xFFFD;c.zip", "a%0Ab%09c.zip"},
    {"bytes that are not UTF-8", "\xE9t\xE9.txt", "&#xFFFD;t&#xFFFD;.txt", "%E9t%E9.txt"},
#endif
  };
  for (const Name& n : names) {
    std::ofstream(UploadPath(work_, n.name), std::ios::binary) << "x";
    ASSERT_TRUE(fs::exists(UploadPath(work_, n.name))) << n.what;
  }
  work_.Write("list.txt", Options("unlisted=1\r\n") + "[files]\r\nAll\r\n");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_EQ(result.errors, "");  // uploads are no mistakes
  const std::string page = work_.Read("page.htm");
  for (const Name& n : names) {
    SCOPED_TRACE(n.what);
    EXPECT_NE(page.find("  <!-- New file:" + n.text + " -->\r\n"), std::string::npos) << page;
    EXPECT_NE(
        page.find("    <a href=\"/dl/" + n.link + "\">" + n.text + "</a>&nbsp&nbsp1 bytes\r\n"),
        std::string::npos);
  }
}

// A sort key made of signed bytes would put a name with a byte of 0x80 or
// more after its first before every other.
TEST_F(UnlistedTest, NamesWithBytesBeyondASCIISortByTheirBytes) {
  std::ofstream(UploadPath(work_, "caf\xC3\xA9.txt"), std::ios::binary) << "x";
  std::ofstream(UploadPath(work_, "b\xC3\xA9.txt"), std::ios::binary) << "x";
  work_.Write("list.txt", Options("unlisted=1\r\n") + "[files]\r\nAll\r\n");
  EXPECT_EQ(work_.Run({"list.txt"}).output, "Filespec parsed OK\r\n");
  const std::string page = work_.Read("page.htm");
  std::vector<std::size_t> at;
  for (const char* text : {">b.zip<", ">b&#xE9;.txt<", ">caf&#xE9;.txt<", ">~last.txt<"}) {
    at.push_back(page.find(text));
    EXPECT_NE(at.back(), std::string::npos) << text;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << page;
}

// An upload this run may not open (saved by another account under umask
// 077, say) is left out and named; the page shows the others.
TEST_F(UnlistedTest, AnUploadThatCannotBeOpenedIsLeftOutAndNamed) {
  work_.WriteFile("files/private.zip", 3, kMarch5th2004);
  work_.MakeUnreadable("files/private.zip");
  // A folder that the run, unprivileged when the tests run as root, may write.
  work_.Write("site/page.htm", "old page");
  fs::permissions(work_.Path("site"), fs::perms::all);
  fs::permissions(work_.Path("site/page.htm"), fs::perms::all);
  work_.Write("list.txt", Options("unlisted=1\r\n", "site/page.htm") + "[files]\r\nAll\r\n");
  RunRequest request = work_.Request({"list.txt"});
  request.unprivileged = true;
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_NE(result.errors.find("quendral: warning: cannot open unlisted file \"files" +
                               std::string(1, kSeparator) + "private.zip\": "),
            std::string::npos)
      << result.errors;
  const std::string page = work_.Read("site/page.htm");
  EXPECT_EQ(page.find("private.zip"), std::string::npos);
  EXPECT_NE(page.find(">~last.txt</a>"), std::string::npos);
}

#if !defined(_WIN32)
// What a systemd path unit's PathChanged= hears of a folder.
constexpr std::uint32_t kPathChanged = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The names of the events a run of `filespec` makes in `folder`.
std::vector<std::string> ChangesOfARun(Workspace& work, const std::string& filespec,
                                       const std::string& folder) {
  const int watcher = inotify_init1(IN_NONBLOCK);
  EXPECT_GE(watcher, 0);
  EXPECT_GE(inotify_add_watch(watcher, work.Path(folder).c_str(), kPathChanged), 0);
  RunResult result = work.Run({filespec});
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  std::vector<std::string> changed;
  alignas(inotify_event) char events[8192];
  const ssize_t size = read(watcher, events, sizeof events);
  for (ssize_t at = 0; at < size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    changed.push_back(event->len > 0 ? event->name : "(the folder)");
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  close(watcher);
  return changed;
}

// The page kept beside the downloads in the way the path unit's notes say:
// a symlink there to the page elsewhere, so that a run started by a change
// of the folder does not change it again.
TEST_F(UnlistedTest, APageLinkedIntoTheWatchedFolderLeavesTheFolderAsItWas) {
  fs::create_directories(work_.Path("pages"));
  work_.Write("pages/index.html", "old page\n");
  fs::create_symlink("../pages/index.html", work_.Path("files/index.html"));
  work_.Write("linked.txt", Options("unlisted=1\r\n", "files/index.html") + "[files]\r\nAll\r\n");
  EXPECT_EQ(ChangesOfARun(work_, "linked.txt", "files"), std::vector<std::string>{});
  const std::string page = work_.Read("files/index.html");
  EXPECT_NE(page.find("a.txt</a>"), std::string::npos);
  EXPECT_EQ(page.find("index.html"), std::string::npos) << "the page lists itself";
  EXPECT_TRUE(fs::is_symlink(work_.Path("files/index.html")));

  // The trap the notes warn of: the page itself in the folder changes it.
  work_.Write("inside.txt", Options("unlisted=1\r\n", "files/page.htm") + "[files]\r\nAll\r\n");
  EXPECT_NE(ChangesOfARun(work_, "inside.txt", "files"), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace quendral::testing
