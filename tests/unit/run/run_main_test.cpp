/*
 * Runs the whole program against a fake environment and checks what a user would see of it. A test
 * puts the command line and the files into the fake, calls RunMain, and then reads the exit
 * status, both output streams, the files left behind and, where order matters, the log of calls.
 * Two smaller tests cover the steps before a run: picking the arguments that count and choosing
 * the filespec. The fixture's fake keeps its files, output and calls from one run to the next, so
 * a test that runs twice clears what it compares whole.
 */
#include "run/run_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/version.h"
#include "filespec/run_settings.h"
#include "support/fake_env.h"
#include "support/golden.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using Words = std::vector<std::string>;

using ::quendral::testing::kExpectedUsage;

// The help is the usage text with this behind it, and it is compared as a whole: a changed word,
// blank or line end in the program's help has to be changed here too.
const std::string kHelp =
    std::string(kExpectedUsage) +
    "\r\nBesides template, page, targetdir and serverdir, [options] takes\r\n"
    "unlisted=N: the target folder's files that no entry names join section N;\r\n"
    "unlisted_order=ORDER orders them (name, version, newest or version-desc),\r\n"
    "unlisted_ignore=PATTERNS (such as *.part *.crdownload *.tmp *~) leaves out\r\n"
    "the names that match, unlisted_symlinks=owner|all|none which links are\r\n"
    "added (owner: where the link's owner owns what it leads to),\r\n"
    "unlisted_min_age=SECONDS leaves out uploads changed less than SECONDS ago\r\n"
    "(still being written). unlistedN=PATTERNS sends the uploads that match to\r\n"
    "section N (the lowest N whose pattern matches), unlisted_orderN=ORDER\r\n"
    "orders section N, unlisted_keepN=COUNT shows only its first COUNT. A\r\n"
    "[describe] section of PATTERN|DESCRIPTION lines describes the uploads that\r\n"
    "match; a [latest] section of N|PATTERN|DESCRIPTION lines heads section N\r\n"
    "with the upload of the highest version that matches. A release folder:\r\n"
    "  [options]  ...  unlisted=2  unlisted_order=version-desc\r\n"
    "  unlisted3=*-nightly-*  unlisted_order3=newest  unlisted_keep3=7\r\n"
    "  [describe]  *-win64.zip|Windows, 64-bit  *.tar.gz|Source code\r\n"
    "  [latest]  1|app-*-win64.zip|The latest Windows build\r\n"
    "(each of these on a line of its own).\r\n"
    "checksums=FILE: the SHA-256 of every file the page shows, written to FILE\r\n"
    "as sha256sum writes them (check with sha256sum -c in the target folder);\r\n"
    "checksums_cache=PATH keeps their cache there, outside the served folder.\r\n"
    "feed=FILE: an Atom feed of the newest files the page shows, written to FILE;\r\n"
    "feed_url=URL (required) is the absolute address the page's links resolve\r\n"
    "against, feed_entries=N how many files it tells of (20), feed_title=TEXT its\r\n"
    "title (else the template's <title>).\r\n"
    "\r\n"
    "quendral --check FILESPEC: does all a run does but write the page; exit\r\n"
    "status 0 only when the run would be clean (no \"OI!\" line, no diagnostic;\r\n"
    "an upload's warning, \"quendral: warning: ...\", does not count).\r\n"
    "A run's exit status: 0 when it reached its end, 1 after a failure report\r\n"
    "or where a listed file could not be read for its checksum.\r\n"
    "The manual: man quendral. The guide: README in /usr/share/doc/quendral,\r\n"
    "or README.txt beside quendral.exe on Windows.\r\n";

// The first word is dropped whatever it is, and a list without even that gives an empty result.
// Only empty words are skipped: "a b " keeps its inner and its closing blank.
TEST(NonEmptyArgumentsTest, SkipsTheProgramNameAndEmptyArguments) {
  EXPECT_EQ(NonEmptyArguments({}), Words{});
  EXPECT_EQ(NonEmptyArguments({"quendral"}), Words{});
  EXPECT_EQ(NonEmptyArguments({"quendral", ""}), Words{});
  EXPECT_EQ(NonEmptyArguments({"quendral", "", "a b ", ""}), Words{"a b "});
  // The extra parentheses keep the macro from taking the comma inside the braces as the start of
  // another argument.
  EXPECT_EQ(NonEmptyArguments({"quendral", "x", "y"}), (Words{"x", "y"}));
}

// Exactly one argument left after the empty ones are dropped is taken as the filespec, blanks
// included. None or two give the usage text and the name "filespec.txt"; with two, neither of them
// is used.
TEST(ReadCommandLineTest, OneArgumentIsTheFilespecOtherwiseUsage) {
  struct Case {
    Words words;
    const char* filespec;
    bool usage;
  } cases[] = {
      {{"quendral"}, "filespec.txt", true},
      {{"quendral", "my list.txt"}, "my list.txt", false},
      {{"quendral", "", " spaced "}, " spaced ", false},
      {{"quendral", "", ""}, "filespec.txt", true},
      {{"quendral", "first.txt", "second.txt"}, "filespec.txt", true},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.words = c.words;
    RunSettings settings;
    ConsoleStream console(env);
    ReadCommandLine(console, NonEmptyArguments(c.words), settings);
    // The console holds its output back, so without the flush the usage text would not have
    // reached the fake yet.
    console.Flush();
    EXPECT_EQ(settings.FileSpecName, c.filespec);
    EXPECT_EQ(env.standard_output, c.usage ? kExpectedUsage : "");
  }
}

class RunMainTest : public ::testing::Test {
 protected:
  // One listed file is there and one is missing, so a plain run both fills a row and prints an
  // "OI!" line. "Heading" has to come first, since the first line of a section is its heading and
  // not an entry.
  void SetUp() override {
    env().words = {"quendral", "list.txt"};
    env().AddFile("list.txt",
                  "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\nserverdir=dl\n"
                  "[files]\nHeading\na.zip|A\ngone.zip\n");
    env().AddFile("t.htm", "<table>\n****1\n</table>\n");
    env().AddFile(std::string("files") + os::kPathSeparator + "a.zip", "abc");
  }
  FakeEnv& env() { return env_; }
  FakeEnv env_;
};

TEST_F(RunMainTest, SuccessfulRunEndsWithTheSuccessLine) {
  EXPECT_EQ(RunMain(env()), 0);
  EXPECT_EQ(env().standard_output,
            "OI! This file doesn't exist - gone.zip\r\n"
            "Filespec parsed OK\r\n");
  // Both lines of output arrive in a single write.
  EXPECT_EQ(env().stdout_writes, 1u);  // held back until the end
  EXPECT_NE(env().files.at("out.htm").content.find("a.zip</a>&nbsp&nbsp3 bytes"),
            std::string::npos);
}

// The answer takes the place of a run: no page is made, and an empty argument before the option
// does not hide it.
TEST_F(RunMainTest, HelpAndVersionAloneAnswerWithoutARun) {
  struct Case {
    Words words;
    std::string output;
  } cases[] = {
      {{"quendral", "--help"}, kHelp},
      {{"quendral", "-h"}, kHelp},
      {{"quendral", "", "--version"}, "quendral " QUENDRAL_VERSION "\r\n"},
  };
  for (const Case& c : cases) {
    // The cases share the fixture's fake, so output and calls of the case before would otherwise
    // be compared again.
    env().standard_output.clear();
    env().calls.clear();
    env().words = c.words;
    EXPECT_EQ(RunMain(env()), 0);
    EXPECT_EQ(env().standard_output, c.output);
    EXPECT_EQ(env().files.count("out.htm"), 0u);
    // The one call shows the order: the word is first looked up as a file, and only when there is
    // none is it taken as an option. Comparing the whole log also proves that neither filespec nor
    // template was touched.
    EXPECT_EQ(env().calls, Words{"LookUp " + c.words.back()});  // no file of that name
  }
}

// Mistakes of the command line and the template: each named on standard
// error, standard output and the exit status as without the diagnostic.
TEST_F(RunMainTest, EachMistakeOfTheCommandLineAndTheTemplateIsNamed) {
  // The status is 0 in each case, even where no filespec was found. A marker that is not at the
  // start of its line counts as none, so the indented case gets a message for each such line and
  // then the one for a template without markers.
  struct Case {
    const char* what;
    Words words;
    std::string template_text;
    std::string output;
    std::string errors;
  } cases[] = {
      {"a name with a blank, unquoted",
       {"quendral", "my", "list.txt"},
       "****1\n",
       std::string(kExpectedUsage) + "Error in \"filespec.txt\" file?\r\n",
       "quendral: 2 arguments given, so all were ignored and \"filespec.txt\" was read: "
       "quendral takes one filespec, and a name with blanks needs quotes, as in quendral "
       "\"my list.txt\"\n"
       "quendral: filespec \"filespec.txt\" not found (looked for in /work)\n"},
      {"an option that is none",
       {"quendral", "-V"},
       "****1\n",
       "Error in \"-V\" file?\r\n",
       "quendral: \"-V\" is no option and names no file: quendral takes one filespec, or --help "
       "or --version\n"
       "quendral: filespec \"-V\" not found (looked for in /work)\n"},
      {"an indented marker",
       {"quendral", "list.txt"},
       "<table>\n  ****1\n\t****2 x\n</table>\n",
       "Filespec parsed OK\r\n",
       "quendral: line 2 of template \"t.htm\", \"  ****1\", is no marker: a marker begins its "
       "line; remove the blanks\n"
       "quendral: line 3 of template \"t.htm\", \"\t****2 x\", is no marker: a marker begins "
       "its line; remove the blanks\n"
       "quendral: template \"t.htm\" has no marker line (\"****1\" to \"****4\" at the start of "
       "a line), so the listed files are in no row\n"},
      {"no marker at all",
       {"quendral", "list.txt"},
       "<table>\n</table>\n",
       "Filespec parsed OK\r\n",
       "quendral: template \"t.htm\" has no marker line (\"****1\" to \"****4\" at the start of "
       "a line), so the listed files are in no row\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv fake;
    fake.words = c.words;
    // The list is the fixture's, and only the cases that name list.txt get to read it; the first
    // two look for "filespec.txt" and "-V", which are not there.
    fake.AddFile("list.txt", env().files.at("list.txt").content);
    fake.AddFile("t.htm", c.template_text);
    fake.AddFile(std::string("files") + os::kPathSeparator + "a.zip", "abc");
    // Standard error is compared whole below, so the target folder and its "." entry are set up
    // here; the fixture leaves them out.
    fake.AddDirectory("files");
    fake.AddFile(std::string("files") + os::kPathSeparator + ".", "");
    EXPECT_EQ(RunMain(fake), 0);
    // The list still names gone.zip, but no "OI!" line is expected for it: without a marker its
    // section is not shown.
    EXPECT_EQ(fake.standard_output, c.output);
    EXPECT_EQ(fake.standard_error, c.errors);
  }
}

// Mistakes that would publish another page than the one meant: each
// named on standard error, with the page and standard output as without
// the diagnostic.
TEST_F(RunMainTest, EachSilentMistakeOfTheListAndTheTemplateIsNamed) {
  // The keys stand apart from the sections so that each case brings only its own [files] part.
  // With no serverdir among them, these runs also do without that key.
  const std::string options = "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\n";
  const std::string sep(1, os::kPathSeparator);
  // Each template here has a proper "****1" line, so the message about a template without markers
  // must not appear. Expected messages come in the order of the lines or entries they are about.
  struct Case {
    const char* what;
    std::string files;
    std::string template_text;
    std::string errors;
  } cases[] = {
      {"markers that nearly are", "[files]\nH\na.zip\n",
       "****1\n***1\n**** 2\n****files\n<!-- ****3 -->\n*****1\n",
       "quendral: line 2 of template \"t.htm\", \"***1\", is no marker and goes to the page as "
       "it stands: a marker is \"****1\" to \"****4\" at the very start of a line\n"
       "quendral: line 3 of template \"t.htm\", \"**** 2\", is no marker and goes to the page as "
       "it stands: a marker is \"****1\" to \"****4\" at the very start of a line\n"
       "quendral: line 4 of template \"t.htm\", \"****files\", is no marker and goes to the page "
       "as it stands: a marker is \"****1\" to \"****4\" at the very start of a line\n"
       "quendral: line 5 of template \"t.htm\", \"<!-- ****3 -->\", is no marker and goes to the "
       "page as it stands: a marker is \"****1\" to \"****4\" at the very start of a line\n"
       "quendral: line 6 of template \"t.htm\", \"*****1\", is no marker and goes to the page as "
       "it stands: a marker is \"****1\" to \"****4\" at the very start of a line\n"},
      {"a section no marker shows", "[files]\nH\na.zip\n[files2]\nMore\nb.zip\n", "****1\n",
       "quendral: [files2] lists files, but template \"t.htm\" has no \"****2\" marker line, so "
       "they are in no row\n"},
      {"a section without its heading line", "[files]\na.zip|The A file\nb.zip\n", "****1\n",
       "quendral: the heading of [files] in \"list.txt\", \"a.zip|The A file\", names a file that "
       "is there, which is then in no row: the first line of a section is its heading; put a "
       "heading line above it\n"},
      {"a blank before the bar", "[files]\nH\na.zip |The A file\nb.zip\n", "****1\n",
       "quendral: entry \"a.zip |The A file\": the name \"a.zip \" ends with a blank, which "
       "belongs to the name, and \"a.zip\" is there: remove the blank before \"|\"\n"},
      {"names a link cannot carry", "[files]\nH\nC# sample.zip\n50%.zip\n", "****1\n",
       "quendral: the link of \"C# sample.zip\" will not reach the file: names go into links as "
       "they stand, not URL-encoded, and a browser reads \"#\" in a link as the end of its path; "
       "rename the file\n"
       "quendral: the link of \"50%.zip\" will not reach the file: names go into links as they "
       "stand, not URL-encoded, and a browser reads \"%\" in a link as the start of an escape; "
       "rename the file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv fake;
    fake.words = {"quendral", "list.txt"};
    fake.AddFile("list.txt", options + c.files);
    fake.AddFile("t.htm", c.template_text);
    fake.AddDirectory("files");
    fake.AddFile("files" + sep + ".", "");
    // All four files are there in every case, because some messages depend on it: a heading or a
    // name with a blank is told as a mistake when the file it seems to mean exists. The two names
    // with "#" and "%" cause no message where they are not listed.
    for (const char* name : {"a.zip", "b.zip", "C# sample.zip", "50%.zip"}) {
      fake.AddFile("files" + sep + name, "abc");
    }
    EXPECT_EQ(RunMain(fake), 0);
    // Only the end is compared, which leaves room for an "OI!" line before it; the messages on
    // standard error are what is checked whole.
    EXPECT_TRUE(fake.standard_output.ends_with("Filespec parsed OK\r\n")) << fake.standard_output;
    EXPECT_EQ(fake.standard_error, c.errors);
  }
}

// The counterpart of the test for --help and --version: once the lookup finds a file of that name,
// the word is a filespec and a normal run follows.
TEST_F(RunMainTest, AFileNamedLikeAnOptionIsAFilespec) {
  env().AddFile("--version", env().files.at("list.txt").content);
  env().words = {"quendral", "--version"};
  EXPECT_EQ(RunMain(env()), 0);
  EXPECT_EQ(env().standard_output,
            "OI! This file doesn't exist - gone.zip\r\nFilespec parsed OK\r\n");
}

TEST_F(RunMainTest, TerminalGetsEveryLineAsItEnds) {
  env().terminal = true;
  EXPECT_EQ(RunMain(env()), 0);
  // Two lines, two writes; the same output takes one write when it does not go to a terminal.
  EXPECT_EQ(env().stdout_writes, 2u);
}

// A filespec that is not there is no failure in the sense of the report: the status stays 0, and
// no page is made.
TEST_F(RunMainTest, UnusableFilespecGivesTheErrorLineAndStatusZero) {
  env().words = {"quendral", "absent.txt"};
  EXPECT_EQ(RunMain(env()), 0);
  EXPECT_EQ(env().standard_output, "Error in \"absent.txt\" file?\r\n");
  EXPECT_EQ(env().files.count("out.htm"), 0u);
}

TEST_F(RunMainTest, MeasuringFailureIsReportedAndNoPageIsWritten) {
  env().AddFile("out.htm", "old page");
  // The lookup still finds a.zip; what fails is opening it, which comes later.
  env().Fail(FakeEnv::Op::kCheckReadable, FakeEnv::kDenied);
  EXPECT_EQ(RunMain(env()), 1);
  // The address depends on the build, so only its form of eight hex digits is checked. The pattern
  // has to match the whole output, which also proves that no "OI!" line for gone.zip came before
  // the report.
  EXPECT_TRUE(std::regex_match(env().standard_output,
                               std::regex("Exception EInOutError in module quendral at [0-9A-F]{8}"
                                          "\\.\r\nFile access denied\\.\r\n\r\n")))
      << env().standard_output;
  // Which file, and the system's reason: the report's lines name neither.
  const std::string told = "quendral: cannot open listed file \"files" +
                           std::string(1, os::kPathSeparator) + "a.zip\": error 5\n";
  EXPECT_TRUE(env().standard_error.ends_with(told)) << env().standard_error;
  EXPECT_EQ(env().files.at("out.htm").content, "old page");
  // No half-made file may stay behind when a run is given up.
  EXPECT_EQ(env().PendingFiles(), 0u);
}

// The feed is published before the page, as the sums are: a feed that
// cannot be written is the run's failure, and the page stays as it was.
TEST_F(RunMainTest, AFeedIsPublishedBeforeThePageAndItsFailureKeepsTheOldPage) {
  const std::string feed_keys = "feed=f.atom\nfeed_url=https://example.org/\n[files]";
  std::string filespec = env().files.at("list.txt").content;
  // The 7 is the length of "[files]". The new text ends in "[files]" again, so the two feed keys
  // land at the end of [options] and the section after them stays as it was.
  filespec.replace(filespec.find("[files]"), 7, feed_keys);
  env().AddFile("list.txt", filespec);
  env().AddFile("out.htm", "old page");
  // A folder under the feed's name makes creating the file fail.
  env().AddDirectory("f.atom");
  EXPECT_EQ(RunMain(env()), 1);
  EXPECT_NE(env().standard_output.find("Cannot create file f.atom"), std::string::npos)
      << env().standard_output;
  EXPECT_EQ(env().files.at("out.htm").content, "old page");
  EXPECT_EQ(env().PendingFiles(), 0u);

  // With the folder gone the feed can be written, so its absence after the check is due to the
  // check alone.
  env().files.erase("f.atom");
  env().standard_output.clear();
  env().words = {"quendral", "--check", "list.txt"};
  EXPECT_EQ(RunMain(env()), 1);                // the missing file's line
  EXPECT_EQ(env().files.count("f.atom"), 0u);  // a check writes nothing
  // The same missing file that gave the check status 1 leaves a plain run at 0.
  env().words = {"quendral", "list.txt"};
  EXPECT_EQ(RunMain(env()), 0);
  const std::string feed = env().files.at("f.atom").content;
  EXPECT_NE(feed.find("<title>a.zip</title>"), std::string::npos) << feed;
  // A template without a <title>: the feed is titled with its address.
  EXPECT_NE(feed.find("<title>https://example.org/</title>"), std::string::npos) << feed;
  EXPECT_NE(env().standard_error.find("has no <title> to title the feed"), std::string::npos);
}

TEST_F(RunMainTest, WhereLookupsAreRoundTripsThePageFileIsMadeWhileTheyAreOnTheirWay) {
  struct Case {
    const char* name;
    std::chrono::milliseconds lookup_wait;
    bool measuring_fails;
    bool made_before_the_open;
    // The value -1 turns into the largest size_t, which in practice sets no limit; only the last
    // case gives a number.
    std::size_t file_handles = static_cast<std::size_t>(-1);
  };
  const Case cases[] = {
      {"local disk: made at the end", std::chrono::milliseconds(0), false, false},
      {"round trips: made early", std::chrono::milliseconds(100), false, true},
      {"round trips, then a failure: abandoned", std::chrono::milliseconds(100), true, true},
      // Made early, it would take the handle the listed file needs.
      {"round trips, one handle to spare: made at the end", std::chrono::milliseconds(100), false,
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    // The local env hides the fixture's accessor of that name, so the words and files are copied
    // from env_ itself. Each case starts from a fresh fake with an empty log.
    env.words = env_.words;
    env.files = env_.files;
    env.AddDirectory("files");
    env.AddFile("out.htm", "old page");
    env.lookup_wait = c.lookup_wait;
    env.file_handles = c.file_handles;
    if (c.measuring_fails) env.Fail(FakeEnv::Op::kCheckReadable, FakeEnv::kDenied);
    EXPECT_EQ(RunMain(env), c.measuring_fails ? 1 : 0);
    // The page is first made without a name in the page's folder, so making it early does not
    // touch the old out.htm.
    const std::string make = std::string("CreateFile .") + os::kPathSeparator + "(unnamed)";
    const auto made = std::find(env.calls.begin(), env.calls.end(), make);
    ASSERT_NE(made, env.calls.end());
    // a.zip is the one listed file there, and so the one opened.
    const std::string open = std::string("CheckReadable files") + os::kPathSeparator + "a.zip";
    const auto opened = std::find(env.calls.begin(), env.calls.end(), open);
    ASSERT_NE(opened, env.calls.end());
    // Both calls are known to be in the log by now, so comparing their positions tells which came
    // first; an end iterator here would give an answer that means nothing.
    EXPECT_EQ(made < opened, c.made_before_the_open);
    // The old page survives exactly where measuring fails, even though the new file had already
    // been made by then.
    EXPECT_EQ(env.files.at("out.htm").content == "old page", c.measuring_fails);
    EXPECT_EQ(env.PendingFiles(), 0u);
  }
}

TEST_F(RunMainTest, FileThatVanishesAfterTheLookupEndsWithFileNotFound) {
  env().AddFile("out.htm", "old page");
  env().Fail(FakeEnv::Op::kCheckReadable, FakeEnv::kNotFound);
  EXPECT_EQ(RunMain(env()), 1);
  std::string output = env().standard_output;
  // The first line holds an address that varies, so the comparison starts behind its line end.
  EXPECT_EQ(output.substr(output.find("\r\n") + 2), "File not found.\r\n\r\n");
  EXPECT_EQ(env().files.at("out.htm").content, "old page");
}

TEST_F(RunMainTest, ConsoleFailureMidRunIsReportedWithStatusOne) {
  // Enough missing files to fill the console buffer before the end.
  std::string filespec_text = env().files.at("list.txt").content;
  // Each name adds an "OI!" line of 45 to 47 bytes, about 9,300 bytes in all with gone.zip. The
  // test needs that to be more than the console buffer holds: if the buffer grows beyond it, the
  // first write moves to the end of the run and the status becomes 0.
  for (int i = 0; i < 200; ++i) filespec_text += "missing-" + std::to_string(i) + ".zip\n";
  env().AddFile("list.txt", filespec_text);
  env().LimitStandardOutput(0);
  EXPECT_EQ(RunMain(env()), 1);
  EXPECT_EQ(env().files.count("out.htm"), 0u);
}

// The two lines of this run are 60 bytes and stay in the buffer until the page is out. The write
// that then fails changes neither the page nor the status, unlike a failure in the middle of the
// run.
TEST_F(RunMainTest, ConsoleFailureAtTheVeryEndLeavesStatusZero) {
  env().LimitStandardOutput(0);
  EXPECT_EQ(RunMain(env()), 0);
  EXPECT_EQ(env().files.count("out.htm"), 1u);
}

TEST_F(RunMainTest, OtherFailuresAreReportedToo) {
  // Here the page's own file is what fails, not a listed one, so the report names out.htm and
  // another exception class.
  env().Fail(FakeEnv::Op::kStatFile, FakeEnv::kDenied);
  EXPECT_EQ(RunMain(env()), 1);
  // The parts are searched for rather than compared whole, as the address varies and other lines
  // may come before the report.
  EXPECT_NE(env().standard_output.find("Exception EFCreateError in module quendral at "),
            std::string::npos);
  EXPECT_NE(env().standard_output.find("\r\nCannot create file out.htm.\r\n\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quendral
