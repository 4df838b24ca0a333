// "quendral --check FILESPEC": the run's lines and diagnostics, nothing
// written, and a status that tells whether the run would be clean; and the
// page that would replace the run's own input.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/temp_dir.h"

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kTemplate[] = "<table>\n****1\n</table>\n";

std::string Options(const std::string& page = "page.htm",
                    const std::string& template_name = "template.htm") {
  return "[options]\r\ntemplate=" + template_name + "\r\npage=" + page +
         "\r\ntargetdir=files\r\nserverdir=/dl\r\n";
}

// Every file below `root`: its bytes and when it was last written.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().string()] = {ReadFileBytes(entry.path().string()),
                                    fs::last_write_time(entry.path())};
  }
  return files;
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.Write("template.htm", kTemplate);
    work_.WriteFile("files/a.zip", 3, kMarch5th2004);
    work_.Write("page.htm", "old page");
  }
  fs::path Root() const { return fs::path(work_.Path("template.htm")).parent_path(); }

  Workspace work_;
};

TEST_F(CheckTest, TellsWhetherTheRunWouldBeCleanAndWritesNothing) {
  struct Case {
    const char* what;
    std::string filespec;
    int status;
    std::string output;
    std::string diagnostic;  // the start of standard error, if any
  };
  const Case cases[] = {
      {"clean", Options() + "[files]\r\nH\r\na.zip\r\n", 0, "Filespec parsed OK\r\n", ""},
      {"a listed file missing", Options() + "[files]\r\nH\r\na.zip\r\ngone.zip|Gone\r\n", 1,
       "OI! This file doesn't exist - gone.zip|Gone\r\nFilespec parsed OK\r\n", ""},
      {"the target folder missing",
       "[options]\r\ntemplate=template.htm\r\npage=page.htm\r\ntargetdir=away\r\n[files]\r\nH\r\n"
       "a.zip\r\n",
       1, "OI! This file doesn't exist - a.zip\r\nFilespec parsed OK\r\n",
       "quendral: target folder \"away\" does not exist"},
      {"a diagnostic", Options() + "[files]\r\nH\r\na.zip\r\n[fiels2]\r\nMore\r\n", 1,
       "Filespec parsed OK\r\n", "quendral: header \"[fiels2]\""},
      {"an unusable filespec", "[options]\r\ntemplate=template.htm\r\n", 1,
       "Error in \"list.txt\" file?\r\n", "quendral: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work_.Write("list.txt", c.filespec);
    const auto before = Snapshot(Root());
    RunResult result = work_.Run({"--check", "list.txt"});
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors.rfind(c.diagnostic, 0), 0u) << result.errors;
    if (c.diagnostic.empty()) {
      EXPECT_EQ(result.errors, "");
    }
    EXPECT_TRUE(Snapshot(Root()) == before) << "a check wrote a file";
    // The run itself still publishes, as ever, and ends with status 0.
    RunResult run = work_.Run({"list.txt"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, c.output);
    work_.Write("page.htm", "old page");
  }
}

// A page that cannot be published (here a folder of that name) fails the
// check as it fails the run: the same failure report, status 1.
TEST_F(CheckTest, APageThatCannotBePublishedFailsTheCheckAsItFailsTheRun) {
  fs::create_directory(work_.Path("folder.htm"));
  work_.Write("list.txt", Options("folder.htm") + "[files]\r\nH\r\na.zip\r\n");
  const auto before = Snapshot(Root());
  RunResult check = work_.Run({"--check", "list.txt"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_TRUE(IsFailureReport(check.output, "EFCreateError", "Cannot create file folder.htm."))
      << check.output;
  EXPECT_TRUE(Snapshot(Root()) == before);
  RunResult run = work_.Run({"list.txt"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(IsFailureReport(run.output, "EFCreateError", "Cannot create file folder.htm."))
      << run.output;
}

#if !defined(_WIN32)
// A new page (or new sums) in a folder the user may not write: the check
// tries to make a file there, as the run would, and fails as the run
// fails; nothing is left behind.
TEST_F(CheckTest, ANewFileInAFolderThatTakesNoneFailsTheCheckAsTheRun) {
  fs::create_directory(work_.Path("closed"));
  for (const char* options : {"", "checksums=closed/SUMS\r\n"}) {
    SCOPED_TRACE(options);
    const std::string page = options[0] == '\0' ? "closed/page.htm" : "page.htm";
    work_.Write("list.txt", Options(page) + options + "[files]\r\nH\r\na.zip\r\n");
    // The page beside the sums is the unprivileged run's own, written in
    // place: only the sums' folder refuses a file, however early the run
    // begins its page (where the folder's lookup seemed to wait, under load).
    if (geteuid() == 0) {
      ASSERT_EQ(chown(work_.Path("page.htm").c_str(), 65534, 65534), 0);
    }
    fs::permissions(work_.Path("closed"), fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* first : {"--check", "list.txt"}) {
      RunRequest request =
          work_.Request(first[0] == '-' ? std::vector<std::string>{first, "list.txt"}
                                        : std::vector<std::string>{first});
      request.unprivileged = true;
      const RunResult result = RunProgram(request);
      EXPECT_EQ(result.exit_status, 1) << first << result.output << result.errors;
      EXPECT_NE(result.errors.find("Permission denied"), std::string::npos) << result.errors;
    }
    EXPECT_TRUE(fs::is_empty(work_.Path("closed")));
  }
}
#endif

// A page that would replace the run's own input is refused by the check
// and the run alike: the failure told, status 1, and no file written.
TEST_F(CheckTest, APageThatIsTheRunsOwnInputIsRefused) {
  struct Case {
    const char* what;
    std::string page;
    std::string filespec_name;
    std::string told;
  };
  std::vector<Case> cases = {
      {"the template", "template.htm", "list.txt",
       "quendral: page \"template.htm\" is the template \"template.htm\": the page would "
       "replace the template, so nothing is written; name another page\n"},
      {"the filespec", "list.txt", "list.txt",
       "quendral: page \"list.txt\" is the filespec \"list.txt\": the page would replace the "
       "filespec, so nothing is written; name another page\n"},
  };
#if !defined(_WIN32)
  fs::create_symlink("template.htm", work_.Path("linked.htm"));
  cases.push_back({"the template through a symlink", "./linked.htm", "list.txt",
                   "quendral: page \"./linked.htm\" is the template \"template.htm\": the page "
                   "would replace the template, so nothing is written; name another page\n"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work_.Write("template.htm", kTemplate);
    work_.Write(c.filespec_name, Options(c.page) + "[files]\r\nH\r\na.zip\r\n");
    const auto before = Snapshot(Root());
    for (bool check : {true, false}) {
      RunResult result =
          check ? work_.Run({"--check", c.filespec_name}) : work_.Run({c.filespec_name});
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(ErrorLines(result.errors), c.told);
      EXPECT_TRUE(
          IsFailureReport(result.output, "EFCreateError", "Cannot create file " + c.page + "."))
          << result.output;
      EXPECT_TRUE(Snapshot(Root()) == before);
    }
  }
}

}  // namespace
}  // namespace quendral::testing
