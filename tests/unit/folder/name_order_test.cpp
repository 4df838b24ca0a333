// Version order and shell patterns of the folder's names.
#include "folder/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quendral {
namespace {

// Orders two names by their version keys eight bytes at a time from
// `from`, then by bytes where the whole keys are the same, as the folder's
// sort does.
bool ByVersionKeys(const std::string& a, const std::string& b, std::size_t from) {
  for (std::size_t depth = 0;; depth += 8) {
    bool a_goes_on = false, b_goes_on = false;
    const std::uint64_t a_key = VersionPrefix(a.c_str(), from, depth, &a_goes_on);
    const std::uint64_t b_key = VersionPrefix(b.c_str(), from, depth, &b_goes_on);
    if (a_key != b_key) return a_key < b_key;
    if (!a_goes_on && !b_goes_on) return a.compare(from, std::string::npos, b, from) < 0;
  }
}

TEST(NameOrderTest, VersionOrderComparesRunsOfDigitsByValue) {
  const std::vector<std::string> ordered = {
      "App-2.0.zip",  // capitals first: the rest compares by bytes
      "app",
      "app-",
      "app-01.zip",  // the same value as app-1.zip, then by bytes
      "app-1.zip",
      "app-1.9.zip",
      "app-1.10.zip",
      "app-1.10a.zip",
      "app-2.0.tar.gz",
      "app-2.0.zip",  // the same stem: by the suffix
      "app-10.0.zip",
      "app-99999999.zip",
      "app-123456789.zip",  // nine digits: a longer length class
      "app-1234567890.zip",
      "app-x.zip",  // a letter after every digit
  };
  std::vector<std::string> sorted = ordered;
  std::reverse(sorted.begin(), sorted.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return ByVersionKeys(a, b, 0); });
  EXPECT_EQ(sorted, ordered);
  // From where the names "app-..." part, as the folder's sort begins.
  std::vector<std::string> apps(ordered.begin() + 3, ordered.end());
  std::vector<std::string> from_four(apps.rbegin(), apps.rend());
  std::sort(from_four.begin(), from_four.end(),
            [](const std::string& a, const std::string& b) { return ByVersionKeys(a, b, 4); });
  EXPECT_EQ(from_four, apps);
  EXPECT_EQ(VersionFrom("app-1234.zip", 6), 4u);
  EXPECT_EQ(VersionFrom("app-x.zip", 7), 5u);
}

TEST(NameOrderTest, PatternsMatchTheWholeName) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.part", "app.zip.part", true},
      {"*.part", "app.part.zip", false},
      {"*", "", true},
      {"*~", "notes.txt~", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[abc]*", "b.zip", true},
      {"[a-c]*", "d.zip", false},
      {"[!a-c]*", "d.zip", true},
      {"[^a-c]*", "b.zip", false},
      {"[]x]", "]", true},
      {"[a-]", "-", true},
      {"[ab", "[ab", true},
      {"*.tmp", "x.TMP", false},
      {"*a*b*c*", "xaybzc", true},
      {"*a*b*c*", "xaybz", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace quendral
