// Real faults and hostile inputs, end to end: each case checks the exit
// status, the exact console output and that an existing page survives a run
// that fails before saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/checkers.h"
#include "support/golden.h"

namespace quendral::testing {
namespace {

constexpr char kOptions[] =
    "[options]\ntemplate=template.htm\npage=page.htm\ntargetdir=files\nserverdir=dl\n";

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.WriteFile("files/a.zip", 12345, kMarch5th2004);
    work_.Write("template.htm", "<table>\n****1\n</table>\n");
  }

  // Runs as a user that file permissions apply to, also when the tests run as root.
  RunResult RunUnprivileged(const std::vector<std::string>& arguments) {
    RunRequest request = work_.Request(arguments);
    request.unprivileged = true;
    return RunProgram(request);
  }

  Workspace work_;
};

TEST_F(FaultTest, PagePathsThatCannotBeWritten) {
  std::filesystem::create_directory(work_.Path("folder"));
  work_.Write("read-only.htm", "kept");
  std::filesystem::permissions(work_.Path("read-only.htm"),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::others_read);
  struct Case {
    const char* page;
    const char* kind;
    const char* message;
  } cases[] = {
#if !defined(_WIN32)
    // A device is no page: it is refused like a folder, never written.
    {"/dev/full", "EFCreateError", "Cannot create file /dev/full."},
#endif
    {"missing-folder/page.htm", "EFCreateError", "Cannot create file missing-folder/page.htm."},
    {"read-only.htm", "EFCreateError", "Cannot create file read-only.htm."},
    {"folder", "EFCreateError", "Cannot create file folder."},
  };
  for (const Case& c : cases) {
    // Wine maps the read-only attribute to file permissions, which do not
    // bind root, as whom CI runs it: there a read-only page can be written.
    if (c.page == std::string("read-only.htm") && UnderWine()) continue;
    work_.Write("list.txt", std::string("[options]\ntemplate=template.htm\npage=") + c.page +
                                "\ntargetdir=files\n[files]\nH\na.zip\n");
    RunResult result = RunUnprivileged({"list.txt"});
    EXPECT_EQ(result.exit_status, 1) << c.page;
    EXPECT_TRUE(IsFailureReport(result.output, c.kind, c.message))
        << c.page << ": " << result.output;
    // Only a missing folder is told beforehand, on standard error; the
    // failure's own line names the page and the system's reason.
    if (c.page == std::string("missing-folder/page.htm")) {
      EXPECT_EQ(result.errors.rfind("quendral: the folder of page \"missing-folder/page.htm\", "
                                    "\"missing-folder\", does not exist",
                                    0),
                0u)
          << result.errors;
    }
    const std::string told = "quendral: cannot write page \"" + std::string(c.page) + "\": ";
    const std::size_t at = result.errors.find(told);
    EXPECT_NE(at, std::string::npos) << result.errors;
    if (at != std::string::npos) {
      EXPECT_GT(result.errors.find('\n', at), at + told.size()) << "a reason follows";
    }
  }
  if (!UnderWine()) {
    EXPECT_EQ(work_.Read("read-only.htm"), "kept");
  }
  EXPECT_TRUE(std::filesystem::is_directory(work_.Path("folder")));
  EXPECT_FALSE(work_.Exists("missing-folder"));
}

TEST_F(FaultTest, UnreadableListedFileAndFilespec) {
  work_.Write("page.htm", "old page");
  work_.Write("list.txt", std::string(kOptions) + "[files]\nH\nsecret.zip\na.zip\n");
  work_.Write("files/secret.zip", "x");
  work_.MakeUnreadable("files/secret.zip");
  RunResult listed = RunUnprivileged({"list.txt"});
  EXPECT_EQ(listed.exit_status, 1);
  EXPECT_TRUE(IsFailureReport(listed.output, "EInOutError", "File access denied."))
      << listed.output;

  work_.Write("locked-list.txt", kOptions);
  work_.MakeUnreadable("locked-list.txt");
  RunResult filespec = RunUnprivileged({"locked-list.txt"});
  EXPECT_EQ(filespec.exit_status, 1);
  EXPECT_TRUE(IsFailureReport(filespec.output, "EFOpenError", "Cannot open file locked-list.txt."))
      << filespec.output;
  EXPECT_EQ(work_.Read("page.htm"), "old page");
}

TEST_F(FaultTest, UnreadableTemplateIsAnUnusableFilespec) {
  work_.Write("page.htm", "old page");
  work_.Write("list.txt", kOptions);
  work_.MakeUnreadable("template.htm");
  RunResult result = RunUnprivileged({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Error in \"list.txt\" file?\r\n");
  EXPECT_EQ(work_.Read("page.htm"), "old page");
}

#if !defined(_WIN32)

// Every file is closed before the next one is opened, so one free
// descriptor carries a run over any number of files. (With none free the
// dynamic loader itself cannot start the program.)
TEST_F(FaultTest, OneFreeFileDescriptorIsEnough) {
  if (UnderChecker()) {
    GTEST_SKIP() << "a checker around the program needs descriptors of its own";
  }
  std::string filespec_text = std::string(kOptions) + "[files]\nH\n";
  for (int i = 0; i < 50; ++i) {
    work_.WriteFile("files/f" + std::to_string(i), 1, kMarch5th2004);
    filespec_text += "f" + std::to_string(i) + "\n";
  }
  work_.Write("list.txt", filespec_text);
  RunRequest request = work_.Request({"list.txt"});
  request.open_files_limit = 4;  // standard input, output, error and one more
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_NE(work_.Read("page.htm").find("f49</a>&nbsp&nbsp1 bytes"), std::string::npos);
}

#endif  // !_WIN32

TEST_F(FaultTest, HugeSparseListedFile) {
  work_.WriteFile("files/huge.iso", 3ull << 30, kJuly7th2004);
  work_.Write("list.txt", std::string(kOptions) + "[files]\nH\nhuge.iso|Three gibibytes\n");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_NE(work_.Read("page.htm").find("<a href=\"dl/huge.iso\">huge.iso</a>&nbsp&nbsp3072MB\r\n"),
            std::string::npos);
}

#if defined(_WIN32)
// Under Wine every file call is a round trip to its server: fewer entries.
constexpr int kManyEntries = 20000;
#else
constexpr int kManyEntries = 200000;
#endif

TEST_F(FaultTest, FilespecOfManyEntries) {
  std::string filespec_text = std::string(kOptions) + "[files]\r\nMany\r\n";
  for (int i = 0; i < kManyEntries - 1; ++i)
    filespec_text += "a.zip|Entry " + std::to_string(i) + "\r\n";
  filespec_text += "a.zip|The last entry\r\n";
  work_.Write("list.txt", filespec_text);
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  std::string page = work_.Read("page.htm");
  std::size_t lines = 0;
  for (std::size_t at = page.find("\r\n"); at != std::string::npos;
       at = page.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2 + 2 + 5 + 12u * kManyEntries);
  std::string last_row = Golden("last_row.html");
  EXPECT_EQ(page.substr(page.size() - last_row.size()), last_row);
}

TEST_F(FaultTest, FilespecOfRandomBytes) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 5; ++round) {
    std::string bytes(64 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    work_.Write("noise.bin", bytes);
    RunResult result = work_.Run({"noise.bin"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "Error in \"noise.bin\" file?\r\n");
    EXPECT_NE(result.errors.find("quendral: no \"page\" with a value in [options] of "
                                 "\"noise.bin\" (required)"),
              std::string::npos)
        << result.errors;
  }
}

TEST_F(FaultTest, OptionsFollowedByRandomBytes) {
  std::mt19937 random(7);
  std::string noise(256 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random() % 254 + 1);  // no NUL
  work_.Write("list.txt", std::string(kOptions) + "[files]\nH\n" + noise);
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  // Every console line before the last is a missing-file line.
  std::string last = "Filespec parsed OK\r\n";
  ASSERT_GE(result.output.size(), last.size());
  EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last);
  std::string earlier = result.output.substr(0, result.output.size() - last.size());
  std::size_t at = 0;
  while (at < earlier.size()) {
    ASSERT_EQ(earlier.compare(at, 30, "OI! This file doesn't exist - "), 0) << at;
    at = earlier.find("\r\n", at) + 2;
  }
}

TEST_F(FaultTest, TemplateOf50MiB) {
  std::string line(1023, 'x');
  std::string template_text;
  template_text.reserve(50u << 20);
  while (template_text.size() < (50u << 20)) template_text += line + "\n";
  work_.Write("template.htm", template_text);
  work_.Write("list.txt", kOptions);
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  std::string page = work_.Read("page.htm");
  EXPECT_EQ(page.size(), template_text.size() + template_text.size() / 1024);
  EXPECT_EQ(page.substr(0, 1025), line + "\r\n");
}

}  // namespace
}  // namespace quendral::testing
