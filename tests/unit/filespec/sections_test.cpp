/*
 * Checks the steps that turn filespec lines into option values: comparing a prefix, collecting a
 * section, finding a key and removing quotes. Small helpers convert between line lists, the text
 * that ExtractSection takes and plain vectors that compare easily. Key lookup takes its case rules
 * from the environment passed in, so it is tried with the fake, with the real platform and under a
 * German locale.
 */
#include "filespec/sections.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/fake_env.h"

namespace quendral {
namespace {

using Lines = std::vector<std::string>;

Lines ToVector(const LineList& list) {
  Lines lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
  return lines;
}

LineText TextOf(const LineList& lines) {
  LineText text;
  for (std::size_t i = 0; i < lines.Count(); ++i) text.Append(lines[i]);
  return text;
}

Lines Extract(std::string_view name, const LineList& source) {
  // Starts with a leftover line, so every expected result also proves that ExtractSection replaces
  // the old contents, even when the section is not found.
  LineList destination{"stale line"};
  ExtractSection(name, TextOf(source), destination);
  return ToVector(destination);
}

TEST(MatchesPrefixTest, ComparesTheFirstBytesExactly) {
  EXPECT_TRUE(MatchesPrefix("[options] main", "[options]", 9));
  EXPECT_TRUE(MatchesPrefix("****12", "****1", 5));
  EXPECT_TRUE(MatchesPrefix("", "", 0));
  // A count of zero compares nothing, so unlike texts match.
  EXPECT_TRUE(MatchesPrefix("abc", "xyz", 0));
  EXPECT_FALSE(MatchesPrefix("[Options]", "[options]", 9));
  // The text has eight bytes and nine are asked for: too short on either side means no match, as
  // with "ab" and 3 below.
  EXPECT_FALSE(MatchesPrefix("[options", "[options]", 9));
  EXPECT_FALSE(MatchesPrefix("abc", "ab", 3));
  EXPECT_FALSE(MatchesPrefix(" ****1", "****1", 5));
}

TEST(ExtractSectionTest, CollectsContentLinesOfTheNamedSection) {
  // Both [options] sections feed one result, in file order. [Options] differs in case, so it
  // closes the first section and its page line is lost; [options without its bracket does not open
  // one again. The indented [files] is content because its bracket is not the first byte. Empty
  // lines and those starting with a semicolon are dropped.
  LineList filespec{"template=above.htm",  // before any header: ignored
                    "[options] main",      // text after the name is ignored
                    "template=a.htm",
                    "",
                    ";template=comment.htm",
                    "   ",  // a line of blanks is content
                    " [files]",
                    "[Options]",
                    "page=case-differs.htm",
                    "[options",
                    "page=too-short.htm",
                    "[options]",
                    "page=second.htm"};
  EXPECT_EQ(Extract("[options]", filespec),
            (Lines{"template=a.htm", "   ", " [files]", "page=second.htm"}));
}

TEST(ExtractSectionTest, WholeBracketedNameIsCompared) {
  // The closing bracket takes part in the comparison: [files] and [files2] part at the seventh
  // byte.
  LineList filespec{"[files2]", "two", "[files]", "one", "[files3]", "three"};
  EXPECT_EQ(Extract("[files]", filespec), Lines{"one"});
  EXPECT_EQ(Extract("[files2]", filespec), Lines{"two"});
  EXPECT_EQ(Extract("[files4]", filespec), Lines{});
}

TEST(ExtractSectionTest, ByteOrderMarkHidesTheFirstHeader) {
  // The three mark bytes stand before the bracket, so the line is no header and template=a.htm
  // belongs to no section.
  LineList filespec{"\xEF\xBB\xBF[options]", "template=a.htm"};
  EXPECT_EQ(Extract("[options]", filespec), Lines{});
}

class OptionValueTest : public ::testing::Test {
 protected:
  ::quendral::testing::FakeEnv env_;
};

TEST_F(OptionValueTest, FindsTheFirstLineWithTheKey) {
  // The blank before the equals sign is part of the key, so "template =" is passed over and
  // Template= is the first match. The value starts after the first equals sign, which leaves
  // a=b.htm whole.
  LineList options{"no equals sign", "template =spaced.htm", "Template=a.htm", "TEMPLATE=b.htm",
                   "page=a=b.htm",   "pages=x.htm",          "target=",        "target=late"};
  EXPECT_EQ(OptionValue(env_, options, "template"), "a.htm");
  EXPECT_EQ(OptionValue(env_, options, "page"), "a=b.htm");
  EXPECT_EQ(OptionValue(env_, options, "target"), "");  // the first line wins, even empty
  // A missing key gives the same empty string as an empty value, so a caller cannot tell them
  // apart by the result.
  EXPECT_EQ(OptionValue(env_, options, "serverdir"), "");
}

TEST_F(OptionValueTest, KeepsBlanksInTheValue) {
  LineList options{"template= a.htm "};
  EXPECT_EQ(OptionValue(env_, options, "template"), " a.htm ");
}

TEST(OptionValueLocaleTest, PlatformComparisonIgnoresCaseAndNothingElse) {
  LineList options{"TargetDIR=files", "tar=short"};
  EXPECT_EQ(OptionValue(os::PlatformEnv(), options, "targetdir"), "files");
  // Keys must agree over their whole length: one letter less or one more finds nothing.
  EXPECT_EQ(OptionValue(os::PlatformEnv(), options, "targetdi"), "");
  EXPECT_EQ(OptionValue(os::PlatformEnv(), options, "targetdirs"), "");
}

#if !defined(_WIN32)
TEST(OptionValueLocaleTest, CaseRulesAreTheLocalesOwn) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no German locale installed (locale-gen de_DE.UTF-8)";
  }
  // The second literal is split after \x9F because a hex escape takes in every hex digit that
  // follows, and e is one.
  LineList options{"\xC3\x84PFEL=upper",
                   "gr\xC3\xB6\xC3\x9F"
                   "e=sharp"};
  std::string apfel = OptionValue(os::PlatformEnv(), options, "\xC3\xA4pfel");  // "äpfel"
  std::string grosse = OptionValue(os::PlatformEnv(), options,
                                   "GR\xC3\x96\xC3\x9F"
                                   "E");  // "GRÖßE"
  // The locale belongs to the whole process, so it is set back before the checks; the last lookup
  // depends on that.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(apfel, "upper");
  EXPECT_EQ(grosse, "sharp");
  // In the C locale only ASCII letters fold.
  EXPECT_EQ(OptionValue(os::PlatformEnv(), options, "\xC3\xA4pfel"), "");
}
#endif

struct DequoteCase {
  std::string value;
  std::string result;
};

// Printed as the value in C escapes, so test names stay plain and stable.
void PrintTo(const DequoteCase& c, std::ostream* out) {
  for (char byte : c.value) {
    // The value "a b.htm" with its quotes prints as Qa_b.htmQ.
    if (byte == '"') {
      *out << "Q";
    } else if (byte == ' ') {
      *out << "_";
    } else {
      *out << byte;
    }
  }
}

class DequoteValueTest : public ::testing::TestWithParam<DequoteCase> {};

TEST_P(DequoteValueTest, StripsTheQuoting) {
  EXPECT_EQ(DequoteValue(GetParam().value, '"'), GetParam().result);
}

// Only a quote in the first byte starts quoting, so a leading blank leaves the value as it is.
// Inside, a doubled quote stands for one, and text after the closing quote is dropped: "a.htm" old
// gives a.htm.
INSTANTIATE_TEST_SUITE_P(
    Table, DequoteValueTest,
    ::testing::Values(DequoteCase{"a.htm", "a.htm"}, DequoteCase{"\"a b.htm\"", "a b.htm"},
                      DequoteCase{"\"a\"\"b.htm\"", "a\"b.htm"},
                      DequoteCase{"\"a.htm\" old", "a.htm"}, DequoteCase{"\"\"", ""},
                      DequoteCase{" \"a.htm\"", " \"a.htm\""}, DequoteCase{"a\"b", "a\"b"},
                      DequoteCase{"", ""},
                      // No closing quote: the last byte goes too.
                      DequoteCase{"\"abc", "ab"}, DequoteCase{"\"x", ""}, DequoteCase{"\"", ""}));

}  // namespace
}  // namespace quendral
