#include "folder/shown_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

ShownFile Shown(std::string_view name, std::int64_t time, ShownFrom from = ShownFrom::kFolder) {
  ShownFile file;
  file.name = name;
  file.from = from;
  file.stamp.last_write_ns = time;
  return file;
}

std::vector<std::string_view> Names(const ShownFiles& files) {
  std::vector<std::string_view> names;
  for (const ShownFile& file : files) names.push_back(file.name);
  return names;
}

TEST(KeepNewestTest, KeepsTheNewestInTheirOrderTheEarlierOfOneTimeFirst) {
  FakeEnv env;
  ShownFiles files = {Shown("a", 5), Shown("b", 9), Shown("c", 1), Shown("d", 7), Shown("e", 7)};
  KeepNewest(env, files, 3);
  EXPECT_EQ(Names(files), (std::vector<std::string_view>{"b", "d", "e"}));
  files = {Shown("a", 7), Shown("b", 9), Shown("c", 7)};
  KeepNewest(env, files, 2);
  EXPECT_EQ(Names(files), (std::vector<std::string_view>{"a", "b"}));
  KeepNewest(env, files, 10);
  EXPECT_EQ(Names(files), (std::vector<std::string_view>{"a", "b"}));
}

// Two entries of one file take one place: the list still holds as many
// files as asked.
TEST(KeepNewestTest, AFileNamedTwiceIsKeptOnceAndAnotherTakesItsPlace) {
  FakeEnv env;
  ShownFiles files = {Shown("x.zip", 9, ShownFrom::kEntry), Shown("y.zip", 5, ShownFrom::kEntry),
                      Shown("x.zip", 9, ShownFrom::kEntry), Shown("z.zip", 3, ShownFrom::kEntry)};
  KeepNewest(env, files, 2);
  EXPECT_EQ(Names(files), (std::vector<std::string_view>{"x.zip", "y.zip"}));
  // A folder's name and an entry's are never one file.
  files = {Shown("x.zip", 9, ShownFrom::kEntry), Shown("x.zip", 9, ShownFrom::kFolder)};
  KeepNewest(env, files, 2);
  EXPECT_EQ(files.size(), 2u);
}

// Dropped as rows are made, then kept: the same as over all at once, for
// any order of times, ties and names given twice.
TEST(KeepNewestTest, DroppingOnTheWayGivesWhatKeepingOverAllGives) {
  FakeEnv env;
  std::mt19937 random(7);
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("f" + std::to_string(i));
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = 1 + random() % 6;
    ShownFiles all, gathered;
    for (int i = 0; i < 300; ++i) {
      const std::size_t which = random() % names.size();
      // One name, one time: a file named twice is the same file.
      const ShownFile file = Shown(names[which], static_cast<std::int64_t>(which % 17),
                                   which % 3 == 0 ? ShownFrom::kFolder : ShownFrom::kEntry);
      if (file.from == ShownFrom::kFolder &&
          std::any_of(all.begin(), all.end(),
                      [&](const ShownFile& f) { return f.name == file.name; }))
        continue;  // a folder gives each name once
      all.push_back(file);
      gathered.push_back(file);
      DropOlderThanNewest(env, gathered, count);
      EXPECT_LE(gathered.size(), 4 * count);
    }
    KeepNewest(env, all, count);
    KeepNewest(env, gathered, count);
    ASSERT_EQ(Names(gathered), Names(all)) << "round " << round;
  }
}

}  // namespace
}  // namespace quendral
