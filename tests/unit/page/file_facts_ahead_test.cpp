#include "page/file_facts_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using ::quendral::testing::ScopedFakeEnv;

// A long list with every third file missing, measured by four workers.
class FileFactsAheadTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kEntries = 1000;

  void SetUp() override {
    env().processors = 4;
    for (std::size_t i = 0; i < kEntries; ++i) {
      if (i % 3 != 0)
        env().AddFile(Path(i), std::string(i, 'x'), {2004, static_cast<int>(1 + i % 12), 5});
    }
  }

  static std::string Path(std::size_t i) { return "f" + std::to_string(i); }
  static FileFactsAhead::PathOf Paths() {
    return [](std::size_t i, std::string& path) { path = Path(i); };
  }
  FakeEnv& env() { return scope_.env(); }

  ScopedFakeEnv scope_;
};

TEST_F(FileFactsAheadTest, GivesWhatOneThreadWouldInListOrder) {
  std::vector<FileFactsResult> sequential;
  for (std::size_t i = 0; i < kEntries; ++i) sequential.push_back(FileFacts(Path(i)));
  FileFactsAhead ahead(kEntries, Paths());
  for (std::size_t i = 0; i < kEntries; ++i) {
    FileFactsResult facts = ahead.Take(i);
    EXPECT_EQ(facts.Exists, sequential[i].Exists) << i;
    EXPECT_EQ(facts.DateLabel, sequential[i].DateLabel) << i;
    EXPECT_EQ(facts.SizeLabel, sequential[i].SizeLabel) << i;
  }
  EXPECT_EQ(env().open_files, 0);
}

TEST_F(FileFactsAheadTest, TheFirstFailureInListOrderIsRaisedWhenItsEntryIsTaken) {
  env().Fail(FakeEnv::Op::kOpenForMeasuring, FakeEnv::kDenied, Path(701));
  env().Fail(FakeEnv::Op::kOpenForMeasuring, FakeEnv::kTooMany, Path(400));
  FileFactsAhead ahead(kEntries, Paths());
  for (std::size_t i = 0; i < 400; ++i) EXPECT_EQ(ahead.Take(i).Exists, i % 3 != 0) << i;
  try {
    ahead.Take(400);
    FAIL() << "no failure";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.Message(), "Too many open files");
  }
}

TEST_F(FileFactsAheadTest, StoppingEarlyJoinsTheWorkers) {
  // The renderer may fail (a console write) and leave before the end.
  for (int round = 0; round < 20; ++round) {
    FileFactsAhead ahead(kEntries, Paths());
    ahead.Take(0);
  }
  EXPECT_EQ(env().open_files, 0);
}

TEST_F(FileFactsAheadTest, ShortListsAndOneProcessorStayOnTheCallingThread) {
  env().calls.clear();
  {
    FileFactsAhead ahead(FileFactsAhead::kParallelFrom - 1, Paths());
    EXPECT_TRUE(env().calls.empty());  // nothing measured before it is taken
    ahead.Take(0);
  }
  env().processors = 1;
  env().calls.clear();
  FileFactsAhead ahead(kEntries, Paths());
  EXPECT_TRUE(env().calls.empty());
  ahead.Take(0);
  EXPECT_EQ(env().calls, (std::vector<std::string>{"LookUp f0"}));
}

}  // namespace
}  // namespace quendral
