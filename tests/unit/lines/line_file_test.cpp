/*
 * Pins down how LoadLines turns a file's bytes into lines, for both holders it can fill, LineList
 * and LineText. Splitting, appending and size are tried on real files in a scratch folder; a
 * failing read and the number of reads are tried on the fake environment, which can be told to
 * fail and records its calls. Throughout, a successful load replaces what the holder had, and a
 * failed one raises EFOpenError and leaves the list as it was.
 */
#include "lines/line_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quendral {
namespace {

using Lines = std::vector<std::string>;
using ::quendral::testing::FakeEnv;
using ::quendral::testing::ReadFileBytes;
using ::quendral::testing::TempDir;

// Goes through Count and indexing, so the tests compare the lines as a caller reads them, not the
// list's inner form.
Lines ToVector(const LineList& list) {
  Lines lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
  return lines;
}

// `label` also becomes the end of the test's name, so it must be unique in the suite and made of
// letters and digits. `bytes` is a std::string because some cases hold NUL bytes.
struct LoadCase {
  const char* label;
  std::string bytes;
  Lines lines;
};

// Googletest finds this by argument lookup; without it a failure would print the parameter as a
// dump of raw bytes.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.label; }

class LoadLinesTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadLinesTest, SplitsTheFileIntoItsLines) {
  TempDir dir;
  std::string path = dir.Write("file.txt", GetParam().bytes);
  // The old entry must vanish in every case, also for an empty file, which has no line to put in
  // its place.
  LineList list{"left over from before"};
  LoadLines(os::PlatformEnv(), list, path);
  EXPECT_EQ(ToVector(list), GetParam().lines);
  // A LineText holds the same lines, in written form.
  std::string written;
  // In written form the last line too ends in CR LF, whether or not the file had a final break:
  // "a\r\nb" becomes "a\r\nb\r\n".
  for (const std::string& line : GetParam().lines) written += line + "\r\n";
  LineText text("left over from before\r\n");
  LoadLines(os::PlatformEnv(), text, path);
  EXPECT_EQ(text.WrittenForm(), written);
}

// Lines long enough that the first break other than CR LF lies past the
// first blocks the written form is checked in.
const std::string kLong(150, 'x');

using namespace std::string_literals;

// CR LF, LF and CR each end a line, so "a\n\rb" holds an empty line between two breaks. A final
// break adds no line, and the text stops at the first NUL. The literals with NUL bytes need the s
// suffix: without it the std::string would end at the NUL, and the case would not test what
// follows it.
INSTANTIATE_TEST_SUITE_P(
    ByteCases, LoadLinesTest,
    ::testing::Values(
        LoadCase{"Empty", "", {}}, LoadCase{"OnlyCrLf", "\r\n", {""}},
        LoadCase{"TwoLf", "\n\n", {"", ""}}, LoadCase{"CrLfBetween", "a\r\nb", {"a", "b"}},
        LoadCase{"LoneCr", "a\rb", {"a", "b"}}, LoadCase{"LoneLf", "a\nb", {"a", "b"}},
        LoadCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
        LoadCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
        LoadCase{"FinalBreakAddsNoLine", "a\r\nb\r\n", {"a", "b"}},
        LoadCase{"FinalBlankLine", "a\r\n\r\n", {"a", ""}}, LoadCase{"FinalLoneCr", "a\r", {"a"}},
        LoadCase{"MixedBreaks", "a\r\nb\nc\rd\r\ne", {"a", "b", "c", "d", "e"}},
        LoadCase{"CrOnlyFile", "a\rb\rc\r", {"a", "b", "c"}},
        LoadCase{"NulEndsTheText", "a\0b\r\nc"s, {"a"}}, LoadCase{"NulFirst", "\0a\r\n"s, {}},
        LoadCase{"Utf16EndsAtFirstNul", "\xFF\xFE\x61\0\x62\0"s, {"\xFF\xFE\x61"}},
        LoadCase{"BomStays", "\xEF\xBB\xBF[options]\r\n", {"\xEF\xBB\xBF[options]"}},
        LoadCase{"OrdinaryBytes", "\x1A\x80\xFF\t x \t", {"\x1A\x80\xFF\t x \t"}},
        LoadCase{"DuplicatesKept", "a\na\n", {"a", "a"}},
        LoadCase{"CrLfAfterLfLines", "a\nb\r\nc\r\n", {"a", "b", "c"}},
        LoadCase{"LongCrLfLines", kLong + "\r\n" + kLong + "\r\n", {kLong, kLong}},
        LoadCase{"LoneLfAfterLongLines",
                 kLong + "\r\n" + kLong + "\n" + kLong + "\r\n",
                 {kLong, kLong, kLong}},
        LoadCase{
            "LoneCrAfterLongLines", kLong + "\r\n" + kLong + "\r" + kLong, {kLong, kLong, kLong}},
        LoadCase{"FinalLoneCrAfterLongLines", kLong + "\r\n" + kLong + "\r", {kLong, kLong}},
        LoadCase{"NoFinalBreakAfterLongLines", kLong + "\r\n" + kLong, {kLong, kLong}},
        LoadCase{
            "NulAfterLongLines", kLong + "\r\n" + kLong + "\r\nz\0\r\n"s, {kLong, kLong, "z"}}),
    [](const ::testing::TestParamInfo<LoadCase>& c) { return std::string(c.param.label); });

TEST(LineFileTest, ALoadedListCanBeAppendedTo) {
  TempDir dir;
  // The second text has no final break and uses LF, yet both must end up alike; otherwise "c"
  // could run on from "b".
  for (const char* bytes : {"a\r\nb\r\n", "a\nb"}) {
    LineList list;
    LoadLines(os::PlatformEnv(), list, dir.Write("in.txt", bytes));
    list.Append("c");
    EXPECT_EQ(ToVector(list), (Lines{"a", "b", "c"})) << bytes;
    EXPECT_EQ(list.WrittenForm(), "a\r\nb\r\nc\r\n") << bytes;
  }
}

TEST(LineFileTest, ALargeFileGivesEveryLineInOrder) {
  TempDir dir;
  std::string bytes;
  std::size_t count = 0;
  while (bytes.size() < (std::size_t{25} << 20)) {
    bytes += "line " + std::to_string(count) + (count % 100000 == 0 ? "\n" : "\r\n");
    ++count;
  }
  LineText text;
  LoadLines(os::PlatformEnv(), text, dir.Write("large.txt", bytes));
  LineCursor cursor(text.WrittenForm());
  std::size_t seen = 0;
  for (std::string_view line; cursor.Next(&line); ++seen) {
    // FAIL leaves the test at the first wrong line, which spares a message for each line after it.
    if (line != "line " + std::to_string(seen)) {
      FAIL() << "line " << seen << " reads \"" << line << "\"";
    }
  }
  // The loop cannot notice lines missing at the end; the count does.
  EXPECT_EQ(seen, count);
}
TEST(LineFileErrorsTest, LoadingAMissingPathOrADirectoryRaisesFOpenError) {
  TempDir dir;
  // The second path is the scratch folder itself, which exists but cannot be read as a file.
  for (const std::string& path : {dir.File("missing.txt"), dir.path().string()}) {
    LineList list{"kept"};
    try {
      LoadLines(os::PlatformEnv(), list, path);
      ADD_FAILURE() << "no failure for " << path;
    } catch (const EFOpenError& error) {
      EXPECT_STREQ(error.KindName(), "EFOpenError");
      EXPECT_EQ(error.Message(), "Cannot open file " + path);
      EXPECT_NE(error.RaiseAddress(), nullptr);
    }
    // Stands after the catch, so the list is looked at once the failure has passed through
    // LoadLines.
    EXPECT_EQ(ToVector(list), Lines{"kept"});
  }
}

TEST(LineFileFaultsTest, AFailedReadIsAnOpenErrorWithItsCauseAndKeepsTheList) {
  FakeEnv env;
  env.AddFile("in.txt", "a\r\nb\r\n");
  // The error number 5 must come back unchanged from Cause(), while the message names only the
  // path.
  env.Fail(FakeEnv::Op::kReadWholeFile, 5, "in.txt");
  LineList list{"old"};
  try {
    LoadLines(env, list, "in.txt");
    ADD_FAILURE() << "no failure";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file in.txt");
    EXPECT_EQ(error.Cause(), 5);
  }
  EXPECT_EQ(list, LineList{"old"});
}

TEST(LineFileFaultsTest, LoadingReadsTheFileOnce) {
  FakeEnv env;
  env.AddFile("in.txt", "a\nb\nc\n");
  LineList list;
  LoadLines(env, list, "in.txt");
  // Compares the whole record of calls, so a lookup before the read or a second read would fail
  // here. The file has LF breaks, so even text that must be changed is read just once.
  EXPECT_EQ(env.calls, (Lines{"ReadWholeFile in.txt"}));
  EXPECT_EQ(list, (LineList{"a", "b", "c"}));
}

}  // namespace
}  // namespace quendral
