// The built program run end to end in a scratch folder: exact bytes of the
// page and of standard output, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/subprocess.h"
#include "e2e/workspace.h"
#include "support/golden.h"

namespace quendral::testing {
namespace {

using Output = RunRequest::Output;

#if defined(_WIN32)
// Windows has no full device: a missing standard output handle fails instead.
const std::vector<Output> kBrokenOutputs = {Output::kClosed};
#else
// The two ways differ in when they show. A full device accepts the opening and fails only once
// held-back bytes are written out, while a closed output fails at the first line printed. Tests
// below depend on that difference.
const std::vector<Output> kBrokenOutputs = {Output::kDevFull, Output::kClosed};
#endif

// Ends with a line break, so a test can append further keys to the options or start a section
// directly after it. The paths are relative to the scratch folder, and the CRLF breaks may be
// followed by LF ones in the same filespec.
constexpr char kOptions[] =
    "[options]\r\ntemplate=template.htm\r\npage=page.htm\r\ntargetdir=files\r\n"
    "serverdir=http://example.org/dl\r\n";

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// Workspace and these three uploads, and no page or filespec carries over from another test.
class RunTest : public ::testing::Test {
 protected:
  // Sizes and times are fixed because golden pages are compared byte for byte. 10485760 is exactly
  // 10 * 1024 * 1024, and 9999 is one short of five digits. Changing a value here means changing
  // the golden files too.
  void SetUp() override {
    work_.WriteFile("files/a.zip", 12345, kMarch5th2004);
    work_.WriteFile("files/b.txt", 9999, kJuly7th2004);
    work_.WriteFile("files/c.iso", 10485760, kJuly7th2004);
  }

  Workspace work_;
};

TEST_F(RunTest, NoArgumentPrintsUsageAndLooksForFilespecTxt) {
  RunResult result = work_.Run({});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, std::string(kExpectedUsage) + "Error in \"filespec.txt\" file?\r\n");
  // rfind with position 0 matches only at the start of the text, so this is a prefix test. What
  // follows the prefix is not compared.
  EXPECT_EQ(result.errors.rfind("quendral: filespec \"filespec.txt\" not found (looked for in ", 0),
            0u)
      << result.errors;
}

TEST_F(RunTest, TwoArgumentsOrOnlyEmptyOnesBehaveAsNone) {
  work_.Write("filespec.txt", std::string(kOptions));
  work_.Write("template.htm", "x\n");
  // other.txt does not exist, yet the run parses fine: with two arguments neither is taken as the
  // filespec, and the default filespec.txt is read after the usage text. One or two empty strings
  // give the same result.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"other.txt", "filespec.txt"}, {""}, {"", ""}}) {
    RunResult result = work_.Run(arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, std::string(kExpectedUsage) + "Filespec parsed OK\r\n");
  }
}

TEST_F(RunTest, EmptyArgumentBesideOneFilespecIsSkipped) {
  work_.Write("my list.txt", std::string(kOptions));
  work_.Write("template.htm", "x\n");
  // Empty arguments are dropped before the count, so these three count as one and no usage text
  // appears. The name with a space must arrive as a single argument.
  RunResult result = work_.Run({"", "my list.txt", ""});
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
}

TEST_F(RunTest, UnusableFilespecPrintsTheErrorLineWithTheArgumentAsGiven) {
  work_.Write("no-template.txt", "[options]\npage=page.htm\ntargetdir=files\n");
  // Three kinds of unusable filespec: a name that does not exist, a file without the template key,
  // and a folder. The spaces around the first name must come back inside the quotes, so the
  // argument may not be trimmed for the message.
  for (const char* argument : {" missing list.txt ", "no-template.txt", "files"}) {
    RunResult result = work_.Run({argument});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "Error in \"" + std::string(argument) + "\" file?\r\n");
  }
  EXPECT_FALSE(work_.Exists("page.htm"));
}

// A release folder that arranges itself: the latest Windows build at the
// head of the first section, every release highest version first with the
// description of its kind, and only the newest nightly; the other files
// are sent nowhere.
TEST_F(RunTest, AReleaseFolderArrangesItsOwnPage) {
  // Version order compares numbers, not characters: 1.10 goes above 1.9, although '9' sorts after
  // '1' as text. Of the two nightlies the July one is the newest, and a keep of 1 drops the March
  // one.
  work_.WriteFile("files/app-1.9-win64.zip", 100, kMarch5th2004);
  work_.WriteFile("files/app-1.10-win64.zip", 200, kJuly7th2004);
  work_.WriteFile("files/app-nightly-1.zip", 10, kMarch5th2004);
  work_.WriteFile("files/app-nightly-2.zip", 20, kJuly7th2004);
  work_.Write("list.txt", std::string(kOptions) +
                              "unlisted2=*-win64.zip\r\nunlisted_order2=version-desc\r\n"
                              "unlisted3=*-nightly-*\r\nunlisted_order3=newest\r\n"
                              "unlisted_keep3=1\r\n"
                              "[files]\r\nLatest\r\n[files2]\r\nReleases\r\n"
                              "[files3]\r\nNightly builds\r\n"
                              "[describe]\r\n*-win64.zip|Windows, 64-bit\r\n"
                              "[latest]\r\n1|app-*-win64.zip|The latest Windows build\r\n");
  work_.Write("template.htm", "<html>\n<table>\n****1\n****2\n****3\n</table>\n</html>");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  // a.zip, b.txt and c.iso match neither pattern and are named in no section, and that alone must
  // not cause a warning.
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(work_.Read("page.htm"), Golden("release_page.html"));
}

TEST_F(RunTest, FullRunExpandsAllFourMarkers) {
  // gone.zip has no file behind it: its whole entry, description included, is reported on standard
  // output ahead of the success line, and the run still ends with 0. Section 3 holds only a
  // comment, and the c.iso entry has a third field.
  work_.Write("list.txt", std::string(kOptions) +
                              "[files]\r\nArchives\r\na.zip|The A archive\r\ngone.zip|Lost\r\n"
                              "[files2]\r\nText\r\nb.txt\r\n"
                              "[files3]\r\n; only a comment\r\n"
                              "[files4]\r\nImages\r\nc.iso|Disc|ignored\r\n");
  work_.Write("template.htm",
              "<html>\n<table>\n****1\n<tr><td>-</td></tr>\n****2 trailing text\n****3\n"
              "****4\n</table>\n</html>");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output,
            "OI! This file doesn't exist - gone.zip|Lost\r\n"
            "Filespec parsed OK\r\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(work_.Read("page.htm"), Golden("four_markers.html"));
}

TEST_F(RunTest, MarkersTwiceAndOutOfOrderRenderInTemplateOrder) {
  work_.Write("list.txt", std::string(kOptions) + "[files]\nOne\na.zip\n[files3]\nThree\n");
  // Section 3 is asked for before section 1. The last three lines only resemble a plain marker,
  // with a second digit, a leading space and an inner space, and the golden page fixes what
  // becomes of each.
  work_.Write("template.htm", "****3\n****1\n****12\n ****1\n**** 1\n");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_EQ(work_.Read("page.htm"), Golden("markers_out_of_order.html"));
}

TEST_F(RunTest, MarkerWithoutItsSectionStillWritesTheBanner) {
  work_.Write("list.txt", kOptions);
  work_.Write("template.htm", "a\n****1\n****2\nb\n");
  work_.Run({"list.txt"});
  EXPECT_EQ(work_.Read("page.htm"), Golden("marker_without_section.html"));
}

TEST_F(RunTest, EmptyTemplateGivesAnEmptyPage) {
  work_.Write("list.txt", kOptions);
  work_.Write("template.htm", "");
  // The old text makes the final check meaningful: an empty read then shows that the run replaced
  // the page, not that it left the page alone.
  work_.Write("page.htm", "old page");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.output, "Filespec parsed OK\r\n");
  EXPECT_EQ(work_.Read("page.htm"), "");
}

TEST_F(RunTest, TemplateWithoutMarkersIsCopiedWithCrLfBreaks) {
  work_.Write("list.txt", kOptions);
  // A lone CR, a lone LF and a CRLF each count as one break. The "\r\n\n" is therefore two breaks
  // with an empty line between them, and the last line gains the break it lacked.
  work_.Write("template.htm", "<p>\rone\ntwo\r\n\nlast without break");
  work_.Run({"list.txt"});
  EXPECT_EQ(work_.Read("page.htm"), "<p>\r\none\r\ntwo\r\n\r\nlast without break\r\n");
}

TEST_F(RunTest, PageThatCannotBeCreatedIsReported) {
  work_.Write("list.txt",
              "[options]\ntemplate=template.htm\npage=no-folder/page.htm\n"
              "targetdir=files\n");
  work_.Write("template.htm", "x\n");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(
      IsFailureReport(result.output, "EFCreateError", "Cannot create file no-folder/page.htm."))
      << result.output;
  // The missing parent folder is not created on the way to the failure.
  EXPECT_FALSE(work_.Exists("no-folder"));
}

TEST_F(RunTest, PagePathEndingInAFullStopGetsNoSecondOne) {
  // The path already ends in a full stop, so the message ends in "page." and not "page..", whereas
  // a path such as no-folder/page.htm gets one added.
  work_.Write("list.txt", "[options]\ntemplate=template.htm\npage=gone/page.\ntargetdir=files\n");
  work_.Write("template.htm", "x\n");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_TRUE(IsFailureReport(result.output, "EFCreateError", "Cannot create file gone/page."))
      << result.output;
}

TEST_F(RunTest, VeryLongReportIsCutAt1024Bytes) {
  std::string page = "missing/" + std::string(1500, 'p') + ".htm";
  work_.Write("list.txt", "[options]\ntemplate=template.htm\npage=" + page + "\ntargetdir=files\n");
  work_.Write("template.htm", "x\n");
  RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 1);
  // An ASSERT, because substr(1024) below throws when the output is shorter. 1026 is the 1024
  // bytes kept plus the closing CRLF.
  ASSERT_EQ(result.output.size(), 1026u);
  EXPECT_EQ(result.output.substr(1024), "\r\n");
  // The first line's length is not fixed here, so the start of the second is searched for. The
  // limit covers both lines and the break between them, which leaves 1024 - line2 bytes for the
  // message.
  std::size_t line2 = result.output.find("\r\n") + 2;
  EXPECT_EQ(result.output.substr(line2, 1024 - line2),
            ("Cannot create file " + page).substr(0, 1024 - line2));
}

TEST_F(RunTest, StandardOutputThatCannotBeWrittenEndsWithStatusOne) {
  std::string filespec_text = std::string(kOptions) + "[files]\nHeading\n";
  // Each missing file costs a line of about 50 bytes, roughly 15 KB in all. That is meant to push
  // output out during the run, before the page is saved, so the failure leaves the old page in
  // place.
  for (int i = 0; i < 300; ++i) filespec_text += "missing-file-" + std::to_string(i) + ".zip\n";
  work_.Write("list.txt", filespec_text);
  work_.Write("template.htm", "****1\n");
  work_.Write("page.htm", "old page");
  for (Output output : kBrokenOutputs) {
    RunRequest request = work_.Request({"list.txt"});
    request.output = output;
    RunResult result = RunProgram(request);
    EXPECT_EQ(result.exit_status, 1);
    // The report cannot reach standard output: its cause goes to standard error.
    EXPECT_TRUE(result.errors.rfind("quendral: cannot write standard output: ", 0) == 0 ||
                result.errors.rfind("quendral: standard output is not open: ", 0) == 0)
        << result.errors;
    EXPECT_EQ(work_.Read("page.htm"), "old page");
  }
}

#if !defined(_WIN32)
// The counterpart of the test above: one short line stays held back until the page has been saved,
// so the failed write comes too late to change the status.
TEST_F(RunTest, HeldBackOutputThatFailsAtTheEndLeavesStatusZero) {
  work_.Write("list.txt", kOptions);
  work_.Write("template.htm", "x\n");
  RunRequest request = work_.Request({"list.txt"});
  request.output = Output::kDevFull;
  RunResult result = RunProgram(request);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(work_.Read("page.htm"), "x\r\n");
}
#endif

// Not open at all is known at the first line, which then fails: the success
// line here, after the page was written.
TEST_F(RunTest, StandardOutputNotOpenFailsAtTheFirstLine) {
  work_.Write("list.txt", kOptions);
  work_.Write("template.htm", "x\n");
  RunRequest request = work_.Request({"list.txt"});
  request.output = Output::kClosed;
  EXPECT_EQ(RunProgram(request).exit_status, 1);
  EXPECT_EQ(work_.Read("page.htm"), "x\r\n");
  // With no argument the first line is the usage text's: the run ends there,
  // so no page is written.
  work_.Write("filespec.txt", kOptions);
  request.arguments = {};
  // The first run left a page here; unless it is removed, the last check would find that one.
  std::filesystem::remove(work_.Path("page.htm"));
  EXPECT_EQ(RunProgram(request).exit_status, 1);
  EXPECT_FALSE(work_.Exists("page.htm"));
}

TEST_F(RunTest, ExistingPageSurvivesEveryFailureBeforeTheSave) {
  work_.Write("page.htm", "old page");
  work_.Write("template.htm", "****1\n");
  work_.Write("missing-template.txt",
              "[options]\ntemplate=nothing.htm\npage=page.htm\ntargetdir=files\n");
  work_.Write("no-target.txt", "[options]\ntemplate=template.htm\npage=page.htm\n");
  work_.Write("unmeasurable.txt", std::string(kOptions) + "[files]\nH\na.zip\n");
  work_.Write("unreadable-list.txt", kOptions);
  work_.MakeUnreadable("files/a.zip");
  work_.MakeUnreadable("unreadable-list.txt");
  // Problems with the filespec's content or name end with 0, exceptions with 1. Only the start of
  // the output is compared, since the text after "in module " is not fixed here.
  struct Case {
    const char* filespec;
    int status;
    std::string output_start;
  } cases[] = {
      {"absent.txt", 0, "Error in \"absent.txt\" file?\r\n"},
      {"missing-template.txt", 0, "Error in \"missing-template.txt\" file?\r\n"},
      {"no-target.txt", 0, "Error in \"no-target.txt\" file?\r\n"},
      {"unmeasurable.txt", 1, "Exception EInOutError in module "},
      {"unreadable-list.txt", 1, "Exception EFOpenError in module "},
  };
  for (const Case& c : cases) {
    RunRequest request = work_.Request({c.filespec});
    // Root reads files whatever their permission bits say, so the two unreadable cases need a run
    // without privileges.
    request.unprivileged = true;
    RunResult result = RunProgram(request);
    EXPECT_EQ(result.exit_status, c.status) << c.filespec;
    EXPECT_EQ(result.output.substr(0, c.output_start.size()), c.output_start) << c.filespec;
    EXPECT_EQ(work_.Read("page.htm"), "old page") << c.filespec;
  }
  // The loop saw only the beginning of the report, so this second run checks its class name and
  // message.
  RunRequest request = work_.Request({"unmeasurable.txt"});
  request.unprivileged = true;
  EXPECT_TRUE(IsFailureReport(RunProgram(request).output, "EInOutError", "File access denied."));
}

// Replacing the template would cost the webmaster's input: refused.
TEST_F(RunTest, PageNamingTheTemplateIsRefused) {
  work_.Write("list.txt", "[options]\ntemplate=template.htm\npage=template.htm\ntargetdir=files\n");
  // LF only and no final break: a page written from this text would read "a\r\nb\r\n", so even a
  // template copied onto itself would fail the last check.
  work_.Write("template.htm", "a\nb");
  const RunResult result = work_.Run({"list.txt"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(IsFailureReport(result.output, "EFCreateError", "Cannot create file template.htm."))
      << result.output;
  EXPECT_EQ(work_.Read("template.htm"), "a\nb");
}

#if !defined(_WIN32)
// The target folder is checked before the run: one that this user may not
// search is told at once, one that it may is not.
TEST_F(RunTest, ATargetFolderThatMayNotBeSearchedIsTold) {
  work_.Write("template.htm", "****1\n");
  work_.Write("list.txt", std::string(kOptions) + "[files]\nH\na.zip\n");
  for (const bool searchable : {true, false}) {
    SCOPED_TRACE(searchable ? "searchable" : "not searchable");
    // all is mode 0777 and owner_all is 0700, which takes the search bit from every account but
    // the owner's. Only the message is checked, not the status.
    std::filesystem::permissions(work_.Path("files"), searchable
                                                          ? std::filesystem::perms::all
                                                          : std::filesystem::perms::owner_all);
    RunRequest request = work_.Request({"list.txt"});
    request.unprivileged = true;
    const RunResult result = RunProgram(request);
    const bool told =
        result.errors.find("quendral: target folder \"files\" cannot be searched: ") !=
        std::string::npos;
    EXPECT_EQ(told, !searchable) << result.errors;
  }
  std::filesystem::permissions(work_.Path("files"), std::filesystem::perms::all);
}

TEST_F(RunTest, DateLabelsFollowTheLocale) {
  if (!LocaleAvailable("de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
  work_.Write("list.txt", std::string(kOptions) + "[files]\nH\na.zip\n");
  work_.Write("template.htm", "****1\n");
  RunRequest request = work_.Request({"list.txt"});
  // Fixing the zone to UTC keeps the file's time from falling on a neighbouring day in the label.
  request.environment = {"LC_ALL=de_DE.UTF-8", "TZ=UTC0"};
  EXPECT_EQ(RunProgram(request).output, "Filespec parsed OK\r\n");
  // The bytes C3 A4 are "ä" in UTF-8, so March 5th 2004 reads "5.Mär.2004": no leading zero, and
  // on a line of its own.
  EXPECT_NE(work_.Read("page.htm").find("\r\n5.M\xC3\xA4r.2004\r\n"), std::string::npos);
}
#endif

}  // namespace
}  // namespace quendral::testing
