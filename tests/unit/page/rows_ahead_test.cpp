#include "page/rows_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::ScopedFakeRun;

// Chunk i makes the row "row i" and, every seventh, a console line; chunks
// named in `failing` fail after their row.
RowsAhead::MakeRows Numbered(std::vector<std::size_t> failing = {}) {
  return [failing](std::size_t chunk, RowsAhead::Rows& rows, std::string& scratch) {
    scratch = std::to_string(chunk);
    rows.page.Append("row " + scratch);
    if (chunk % 7 == 0) rows.console.push_back("line " + scratch);
    for (std::size_t failed : failing) {
      if (failed == chunk) throw std::runtime_error("chunk " + scratch);
    }
  };
}

// The rows and console lines of `chunks` chunks, taken in order.
std::string TakeAll(RowsAhead& ahead, std::size_t chunks, bool parallel = true) {
  RowsAhead::Section section(ahead, chunks, parallel, Numbered());
  std::string taken;
  for (std::size_t i = 0; i < chunks; ++i) {
    RowsAhead::Rows& rows = section.Take(i);
    for (const std::string& line : rows.console) taken += line + "\n";
    taken += rows.page.Bytes();
  }
  return taken;
}

class RowsAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { scope_.env().processors = 4; }

  std::string Sequential(std::size_t chunks) {
    RowsAhead alone;
    return TakeAll(alone, chunks, /*parallel=*/false);
  }

  ScopedFakeRun scope_;
};

TEST_F(RowsAheadTest, GivesWhatOneThreadWouldInOrder) {
  RowsAhead ahead;
  EXPECT_EQ(TakeAll(ahead, 1000), Sequential(1000));
  EXPECT_EQ(ahead.WorkerCount(), 4u);
}

TEST_F(RowsAheadTest, OneSetOfWorkersServesEverySection) {
  RowsAhead ahead;
  for (std::size_t chunks : {1000, 2, 1, 500, 64, 3000}) {
    EXPECT_EQ(TakeAll(ahead, chunks), Sequential(chunks)) << chunks;
    EXPECT_EQ(ahead.WorkerCount(), 4u) << chunks;
  }
}

TEST_F(RowsAheadTest, TheFirstFailureInListOrderComesWithItsChunk) {
  RowsAhead ahead;
  {
    RowsAhead::Section section(ahead, 1000, true, Numbered({700, 400}));
    for (std::size_t i = 0; i < 400; ++i) ASSERT_FALSE(section.Take(i).failure) << i;
    RowsAhead::Rows& failed = section.Take(400);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.page.Bytes(), "row 400\r\n");  // what came before the failure
    try {
      std::rethrow_exception(failed.failure);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "chunk 400");
    }
  }
  // The workers serve the next section as if nothing had happened.
  EXPECT_EQ(TakeAll(ahead, 300), Sequential(300));
}

TEST_F(RowsAheadTest, LeavingASectionEarlyLeavesNoWorkerInIt) {
  // The writer may fail (a console write) and leave before the end.
  RowsAhead ahead;
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> names(1000, "entry");
    RowsAhead::Section section(ahead, names.size(), true,
                               [&names](std::size_t i, RowsAhead::Rows& rows, std::string&) {
                                 rows.page.Append(names[i]);
                               });
    section.Take(0);
    // `names` goes before the workers could read it again: sanitizers see it.
  }
}

TEST_F(RowsAheadTest, RowsMadeAheadStayBounded) {
  // Every chunk a megabyte of rows; the writer takes them one by one.
  std::atomic<std::size_t> taking{0};
  std::atomic<std::size_t> furthest_ahead{0};
  const std::string megabyte(1 << 20, 'x');
  RowsAhead ahead;
  RowsAhead::Section section(
      ahead, 200, true, [&](std::size_t chunk, RowsAhead::Rows& rows, std::string&) {
        std::size_t ahead_by = chunk - std::min(chunk, taking.load());
        std::size_t seen = furthest_ahead.load();
        while (ahead_by > seen && !furthest_ahead.compare_exchange_weak(seen, ahead_by)) {
        }
        rows.page.Append(megabyte);
      });
  for (std::size_t i = 0; i < 200; ++i) {
    taking = i;
    ASSERT_EQ(section.Take(i).page.Size(), megabyte.size() + 2);
  }
  // 16 MiB of rows waiting, and one chunk more for each worker.
  EXPECT_LE(furthest_ahead.load(), RowsAhead::kMaxBytesAhead / megabyte.size() + 4 + 1);
}

TEST_F(RowsAheadTest, ShortSectionsAndOneProcessorStayOnTheCallingThread) {
  std::vector<std::size_t> made;
  auto record = [&made](std::size_t chunk, RowsAhead::Rows&, std::string&) {
    made.push_back(chunk);  // unguarded: a second thread here is a race sanitizers see
  };
  {
    RowsAhead ahead;
    RowsAhead::Section section(ahead, 10, /*parallel=*/false, record);
    EXPECT_TRUE(made.empty());  // nothing made before it is taken
    section.Take(0);
    EXPECT_EQ(ahead.WorkerCount(), 0u);
  }
  scope_.env().processors = 1;
  RowsAhead ahead;
  RowsAhead::Section section(ahead, 10, true, record);
  section.Take(0);
  section.Take(1);
  EXPECT_EQ(made, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(ahead.WorkerCount(), 0u);
}

// Starting a thread fails after `works` successes with what `fail` throws.
RowsAhead::ThreadStarter FailingAfter(int works, std::function<void()> fail) {
  return [works, fail](std::function<void()> work) mutable {
    if (works-- <= 0) fail();
    return std::thread(std::move(work));
  };
}

TEST_F(RowsAheadTest, WorkersThatCannotStartLeaveTheWorkToTheOthers) {
  struct Case {
    const char* name;
    int starts;
    std::function<void()> fail;
  };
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
    RowsAhead ahead(FailingAfter(c.starts, c.fail));
    EXPECT_EQ(TakeAll(ahead, 1000), Sequential(1000));
    EXPECT_EQ(ahead.WorkerCount(), static_cast<std::size_t>(c.starts));
  }
}

}  // namespace
}  // namespace quendral
