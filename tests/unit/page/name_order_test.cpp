// Version order and shell patterns of the folder's names.
#include "page/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quendral {
namespace {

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
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return VersionLess(a.c_str(), b.c_str(), 0);
  });
  EXPECT_EQ(sorted, ordered);
  // The prefixes never order two names against the whole comparison.
  for (const std::string& a : ordered) {
    for (const std::string& b : ordered) {
      for (std::size_t from : {std::size_t{0}, std::size_t{3}}) {
        if (VersionPrefix(a.c_str(), from) < VersionPrefix(b.c_str(), from)) {
          EXPECT_TRUE(VersionLess(a.c_str(), b.c_str(), from)) << a << " " << b << " " << from;
        }
      }
    }
  }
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
