/*
 * Compares file facts measured ahead by worker threads with those one thread gets file by file,
 * over a fake environment. A test opens a section on a FileFactsAhead with an entry count and a
 * function that writes the path of an index, then takes entries from 0 upwards. The FileFactsAhead
 * outlives its sections, which is how one set of workers can serve several in turn. Failures are
 * planted in files and in the starting of threads to see that order and results hold.
 */
#include "page/file_facts_ahead.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <system_error>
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
    // Each present file has a size of its own and a month that changes from entry to entry, so
    // facts handed out for the wrong index show up. Entry 13, for example, holds 13 bytes and is
    // dated 5 February, from 1 + 13 % 12.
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

  // Takes `count` entries from `ahead` and compares them with one thread's.
  void ExpectSequentialFacts(FileFactsAhead& ahead, std::size_t count) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    FileFactsAhead::Section section(ahead, count, Paths());
    for (std::size_t i = 0; i < count; ++i) {
      FileFactsResult facts = section.Take(i);
      FileFactsResult expected = FileFacts(Path(i));
      ASSERT_EQ(facts.Exists, expected.Exists) << i;
      ASSERT_EQ(facts.DateLabel, expected.DateLabel) << i;
      ASSERT_EQ(facts.SizeLabel, expected.SizeLabel) << i;
    }
  }

  ScopedFakeEnv scope_;
};

TEST_F(FileFactsAheadTest, GivesWhatOneThreadWouldInListOrder) {
  FileFactsAhead ahead;
  ExpectSequentialFacts(ahead, kEntries);
  EXPECT_EQ(ahead.WorkerCount(), 4u);
  EXPECT_EQ(env().open_files, 0);
}

TEST_F(FileFactsAheadTest, OneSetOfWorkersServesEverySection) {
  FileFactsAhead ahead;
  // The counts shrink and grow again, so results left over from a longer section would be noticed
  // in the next one. The worker count must stay at four after the short sections too.
  std::vector<std::size_t> counts = {kEntries, 64, 10, 500, 64, kEntries};
  for (std::size_t count : counts) {
    ExpectSequentialFacts(ahead, count);
    EXPECT_EQ(ahead.WorkerCount(), 4u) << count;
  }
}

TEST_F(FileFactsAheadTest, TheFirstFailureInListOrderIsRaisedWhenItsEntryIsTaken) {
  // Neither 701 nor 400 is a multiple of three, so both files exist and do get opened. A worker
  // may reach 701 before another reaches 400, yet the caller must see the failure of 400.
  env().Fail(FakeEnv::Op::kOpenForMeasuring, FakeEnv::kDenied, Path(701));
  env().Fail(FakeEnv::Op::kOpenForMeasuring, FakeEnv::kTooMany, Path(400));
  FileFactsAhead ahead;
  {
    FileFactsAhead::Section section(ahead, kEntries, Paths());
    // A worker may already have failed further on; the entries before 400 must still come out
    // normally.
    for (std::size_t i = 0; i < 400; ++i) EXPECT_EQ(section.Take(i).Exists, i % 3 != 0) << i;
    try {
      section.Take(400);
      FAIL() << "no failure";
    } catch (const EInOutError& failure) {
      EXPECT_EQ(failure.Message(), "Too many open files");
    }
  }
  // The workers serve the next section, short of the failing entries, as
  // if nothing had happened.
  FileFactsAhead::Section section(ahead, 300, Paths());
  // Stops short of 400 because the planted failures are still in force.
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(section.Take(i).Exists, i % 3 != 0) << i;
}

TEST_F(FileFactsAheadTest, StoppingEarlyLeavesNoWorkerInTheSection) {
  // The renderer may fail (a console write) and leave before the end.
  FileFactsAhead ahead;
  for (int round = 0; round < 50; ++round) {
    // Declared before the section and so destroyed after it: the section's destructor has to get
    // the workers out before these strings go.
    std::vector<std::string> paths(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) paths[i] = Path(i);
    FileFactsAhead::Section section(
        ahead, kEntries, [&paths](std::size_t i, std::string& path) { path = paths[i]; });
    section.Take(0);
    // `paths` goes before the workers could read it again: sanitizers see it.
  }
  EXPECT_EQ(env().open_files, 0);
}

TEST_F(FileFactsAheadTest, ShortListsAndOneProcessorStayOnTheCallingThread) {
  env().calls.clear();
  {
    FileFactsAhead ahead;
    // One entry below the threshold for using workers, although four processors are available.
    FileFactsAhead::Section section(ahead, FileFactsAhead::kParallelFrom - 1, Paths());
    EXPECT_TRUE(env().calls.empty());  // nothing measured before it is taken
    section.Take(0);
    EXPECT_EQ(ahead.WorkerCount(), 0u);
  }
  env().processors = 1;
  env().calls.clear();
  FileFactsAhead ahead;
  FileFactsAhead::Section section(ahead, kEntries, Paths());
  EXPECT_TRUE(env().calls.empty());
  section.Take(0);
  // Entry 0 is one of the missing files, so its lookup is the only call; a present file would be
  // opened as well.
  EXPECT_EQ(env().calls, (std::vector<std::string>{"LookUp f0"}));
  EXPECT_EQ(ahead.WorkerCount(), 0u);
}

// Starting a thread fails after `works` successes with what `fail` throws.
FileFactsAhead::ThreadStarter FailingAfter(int works, std::function<void()> fail) {
  // The count lives in the closure, hence mutable. With works = 2 the first two calls see 2 and 1
  // and start threads, and the third sees 0 and fails. `fail` has to throw, since a normal return
  // would go on to start the thread.
  return [works, fail](std::function<void()> work) mutable {
    if (works-- <= 0) fail();
    return std::thread(std::move(work));
  };
}

TEST_F(FileFactsAheadTest, WorkersThatCannotStartLeaveTheWorkToTheOthers) {
  struct Case {
    const char* name;
    int starts;
    std::function<void()> fail;
  };
  // With no successful start the calling thread must do all the work itself. The thrown int is no
  // std::exception, so a handler for that type alone would let it through.
  const Case cases[] = {
      {"no memory at once", 0, [] { throw std::bad_alloc(); }},
      {"no thread at once", 0,
       [] {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       }},
      {"no memory after two", 2, [] { throw std::bad_alloc(); }},
      {"something else after one", 1, [] { throw 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFactsAhead ahead(FailingAfter(c.starts, c.fail));
    ExpectSequentialFacts(ahead, kEntries);
    EXPECT_EQ(ahead.WorkerCount(), static_cast<std::size_t>(c.starts));
  }
}

}  // namespace
}  // namespace quendral
