/*
 * Splits command lines given as single strings and compares the resulting words, one table row per
 * rule. Blanks and control bytes such as 0x01 and 0x1F separate words, while 0x7F and high bytes
 * belong to them. Double quotes keep blanks inside a word, and a backslash never escapes a quote.
 */
#include "os/windows/command_line.h"

#include <gtest/gtest.h>

namespace quendral::os {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* label;
  std::string text;
  Words words;
};

// GoogleTest prints parameters through this overload, so a failing row shows its label.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.label; }

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsIntoWords) {
  EXPECT_EQ(SplitCommandLine(GetParam().text), GetParam().words);
}

using namespace std::string_literals;

// Literals are broken after a hex escape because the escape takes in every hex digit that follows:
// "\x01b" would be the single byte 0x1B. The s suffix on the NUL row keeps the bytes after the
// NUL, so that the splitter itself has to stop there.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", "  \t ", {}},
        SplitCase{"PlainWords", "quendral list.txt", {"quendral", "list.txt"}},
        SplitCase{"TabsAndControlBytes",
                  "q\ta\x01"
                  "b\x1F"
                  "c\x7F"
                  "d",
                  {"q", "a", "b",
                   "c\x7F"
                   "d"}},
        SplitCase{"LeadingAndTrailingBlanks", "  q  a  ", {"q", "a"}},
        SplitCase{"QuotedBlanks", "q \"my list.txt\"", {"q", "my list.txt"}},
        SplitCase{"QuotedAndUnquotedJoin", "q a\"b c\"d", {"q", "ab cd"}},
        SplitCase{"UnterminatedQuote", "q \"a b", {"q", "a b"}},
        SplitCase{"QuotedBlanksAtBothEnds", "q \" a \"", {"q", " a "}},
        SplitCase{"PairsBeforeAWordAreSkipped", "q \"\" \"\"\"\"a", {"q", "a"}},
        SplitCase{"OnlyPairs", "q \"\" \"\"", {"q"}},
        SplitCase{"PairInsideAWordJoins", "q a\"\"b", {"q", "ab"}},
        SplitCase{"ThreeQuotesOpenAStretch", "q \"\"\"a b", {"q", "a b"}},
        SplitCase{
            "BackslashesAreOrdinary", "q C:\\dir\\ \"x\\\" y\"", {"q", "C:\\dir\\", "x\\", "y"}},
        SplitCase{"HighBytesAreOrdinary", "q \xE9t\xE9 \xA0", {"q", "\xE9t\xE9", "\xA0"}},
        SplitCase{"NulEndsTheText", "q a\0b"s, {"q", "a"}},
        SplitCase{"QuotedProgramName",
                  "\"C:\\Program Files\\q.exe\" a",
                  {"C:\\Program Files\\q.exe", "a"}}));

}  // namespace
}  // namespace quendral::os
