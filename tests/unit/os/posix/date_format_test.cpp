/*
 * Checks that the separator is the literal text between a date format's first two conversions, and
 * that an empty separator differs from none.
 */
#include "os/posix/date_format.h"

#include <gtest/gtest.h>

namespace quendral::os {
namespace {

TEST(DateSeparatorFromFormatTest, TakesTheTextBetweenTheFirstTwoConversions) {
  EXPECT_EQ(DateSeparatorFromFormat("%m/%d/%y"), "/");
  EXPECT_EQ(DateSeparatorFromFormat("%d.%m.%Y"), ".");
  EXPECT_EQ(DateSeparatorFromFormat("%Y-%m-%d"), "-");
  // Modifiers such as O and E, and the - flag below, belong to the conversion, not to the
  // separator.
  EXPECT_EQ(DateSeparatorFromFormat("%Od/%Om/%EY"), "/");
  EXPECT_EQ(DateSeparatorFromFormat("%-d. %-m. %Y"), ". ");
  EXPECT_EQ(DateSeparatorFromFormat("%d%m%Y"), "");
  EXPECT_EQ(DateSeparatorFromFormat("%Y\xEB\x85\x84 %m\xEC\x9B\x94"), "\xEB\x85\x84 ");
  // A doubled percent sign is no conversion and is returned as written.
  EXPECT_EQ(DateSeparatorFromFormat("%d%%%m"), "%%");
}

TEST(DateSeparatorFromFormatTest, FewerThanTwoConversionsGiveNone) {
  EXPECT_EQ(DateSeparatorFromFormat(""), std::nullopt);
  EXPECT_EQ(DateSeparatorFromFormat("%F"), std::nullopt);
  EXPECT_EQ(DateSeparatorFromFormat("100%% %x"), std::nullopt);
  EXPECT_EQ(DateSeparatorFromFormat("%d%"), std::nullopt);
}

}  // namespace
}  // namespace quendral::os
