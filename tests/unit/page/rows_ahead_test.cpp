#include "page/rows_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

// Piece i makes the row "row i" and, every seventh, a console line; pieces
// named in `failing` fail after their row, and nothing after them is made.
RowsAhead::MakeRows Numbered(std::vector<std::size_t> failing = {}) {
  return
      [failing](std::size_t first, std::size_t end, RowsAhead::Rows& rows, std::string& scratch) {
        for (std::size_t piece = first; piece < end; ++piece) {
          scratch = std::to_string(piece);
          rows.page.Append("row " + scratch);
          if (piece % 7 == 0) rows.console.push_back("line " + scratch);
          for (std::size_t failed : failing) {
            if (failed == piece) throw std::runtime_error("piece " + scratch);
          }
        }
      };
}

// What the writer takes: the rows, and the console lines apart, as a run
// writes them to the page and to standard output.
struct Taken {
  std::string page;
  std::string console;
  bool operator==(const Taken&) const = default;
};

// Every chunk of `pieces` pieces, in order; no chunk may run past a stop.
Taken TakeAll(RowsAhead& ahead, std::size_t pieces, bool parallel = true,
              std::vector<std::size_t> stops = {}, std::size_t group = 4) {
  RowsAhead::List section(ahead, pieces, stops, group, parallel, Numbered());
  Taken taken;
  std::size_t next = 0;
  while (!section.Done()) {
    RowsAhead::Rows& rows = section.Take();
    EXPECT_EQ(rows.first, next);
    EXPECT_GT(rows.end, rows.first);
    for (std::size_t stop : stops) {
      EXPECT_FALSE(rows.first < stop && stop < rows.end) << "past the stop " << stop;
    }
    next = rows.end;
    for (const std::string& line : rows.console) taken.console += line + "\n";
    taken.page += rows.page.Bytes();
  }
  EXPECT_EQ(next, pieces);
  return taken;
}

class RowsAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.processors = 4; }

  Taken Sequential(std::size_t pieces) {
    RowsAhead alone(env_);
    return TakeAll(alone, pieces, /*parallel=*/false);
  }

  FakeEnv env_;
};

TEST_F(RowsAheadTest, GivesWhatOneThreadWouldInOrder) {
  RowsAhead ahead(env_);
  EXPECT_EQ(TakeAll(ahead, 1000, true, {0, 300, 301, 700, 1000}), Sequential(1000));
  EXPECT_EQ(env_.threads_started, 4u);
}

TEST_F(RowsAheadTest, OneSetOfWorkersServesEverySection) {
  RowsAhead ahead(env_);
  for (std::size_t pieces : {1000, 2, 1, 500, 64, 3000}) {
    EXPECT_EQ(TakeAll(ahead, pieces), Sequential(pieces)) << pieces;
    EXPECT_EQ(env_.threads_started, 4u) << pieces;
  }
}

TEST_F(RowsAheadTest, WorkersEndOnceTheLastListHasNothingLeftToClaim) {
  // After a list another may follow, the workers stay for it; after the
  // run's last they end while it is still open, so that the run's end
  // waits for no idle worker.
  RowsAhead ahead(env_);
  EXPECT_EQ(TakeAll(ahead, 1000), Sequential(1000));
  ASSERT_EQ(env_.threads_started, 4u);
  // The last list's chunks wait until two are made at once: the first
  // list's workers are still there to make them beside the writer.
  std::mutex mutex;
  std::condition_variable met;
  std::size_t making = 0, most_making = 0;
  const RowsAhead::MakeRows numbered = Numbered();
  RowsAhead::List last(
      ahead, 1000, {}, 4, true,
      [&](std::size_t first, std::size_t end, RowsAhead::Rows& rows, std::string& scratch) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          most_making = std::max(most_making, ++making);
          met.notify_all();
          met.wait_for(lock, std::chrono::seconds(1), [&] { return most_making >= 2; });
          --making;
        }
        numbered(first, end, rows, scratch);
      },
      RowsAhead::List::Next::kNone);
  while (!last.Done()) last.Take();
  EXPECT_TRUE(env_.ThreadsEnd(4));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_GE(most_making, 2u) << "no worker was left for the last list";
}

// Workers that wait for room when the last piece is claimed end then, not
// when the list closes: each slot the writer frees wakes one worker only.
TEST_F(RowsAheadTest, WorkersWaitingForRoomEndWhenTheLastPieceIsClaimed) {
  RowsAhead ahead(env_);
  std::mutex mutex;
  std::size_t made = 0;
  const RowsAhead::MakeRows numbered = Numbered();
  // As many one-piece chunks as may be in flight with few workers, and one
  // more: it is claimed once the writer frees a slot.
  const std::size_t pieces = RowsAhead::kFewWorkersInFlight + 1;
  RowsAhead::List last(
      ahead, pieces, {}, 1, true,
      [&](std::size_t first, std::size_t end, RowsAhead::Rows& rows, std::string& scratch) {
        numbered(first, end, rows, scratch);
        std::lock_guard<std::mutex> lock(mutex);
        made += end - first;
      },
      RowsAhead::List::Next::kNone);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (made >= RowsAhead::kFewWorkersInFlight) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the chunks in flight were not made";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Every worker is waiting for room by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(env_.threads_started, 2u);
  last.Take();
  last.Take();  // frees the first slot: the last piece is claimed
  EXPECT_TRUE(env_.ThreadsEnd(env_.threads_started)) << "idle workers sleep on";
  while (!last.Done()) last.Take();
}

TEST_F(RowsAheadTest, TheFirstFailureInListOrderComesWithItsChunk) {
  RowsAhead ahead(env_);
  {
    RowsAhead::List section(ahead, 1000, {}, 4, true, Numbered({700, 400}));
    std::string page;
    for (;;) {
      RowsAhead::Rows& rows = section.Take();
      page += rows.page.Bytes();
      if (rows.failure) {
        try {
          std::rethrow_exception(rows.failure);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "piece 400");
        }
        break;
      }
      ASSERT_LT(rows.end, 1000u);
    }
    // Every row before the failing piece's, its own, and nothing after.
    EXPECT_EQ(page, Sequential(401).page);
  }
  // The workers serve the next section as if nothing had happened.
  EXPECT_EQ(TakeAll(ahead, 300), Sequential(300));
}

TEST_F(RowsAheadTest, LeavingASectionEarlyLeavesNoWorkerInIt) {
  // The writer may fail (a console write) and leave before the end.
  RowsAhead ahead(env_);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> names(1000, "entry");
    RowsAhead::List section(
        ahead, names.size(), {}, 1, true,
        [&names](std::size_t first, std::size_t end, RowsAhead::Rows& rows, std::string&) {
          for (std::size_t i = first; i < end; ++i) rows.page.Append(names[i]);
        });
    section.Take();
    // `names` goes before the workers could read it again: sanitizers see it.
  }
}

TEST_F(RowsAheadTest, LeavingASectionWhileWorkersAreBusyEnds) {
  // The last worker to finish wakes the writer, who waits for it to leave.
  RowsAhead ahead(env_);
  for (int round = 0; round < 5; ++round) {
    RowsAhead::List section(ahead, 1000, {}, 1, true,
                            [](std::size_t, std::size_t, RowsAhead::Rows& rows, std::string&) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(2));
                              rows.page.Append("slow");
                            });
    section.Take();
  }
}

TEST_F(RowsAheadTest, WorkersKeepHelpingToTheEndOfALongSection) {
  // A writer slower than the workers: they fill the room ahead of it and
  // wait; each chunk it is done with must let one go on, and the bytes it
  // took must count no more. 25 MiB of rows in all, more than may wait.
  // The writer waits (20 ms at most) for each chunk to be made before it
  // takes it, so that a loaded machine's late workers do not count as
  // workers that stopped.
  constexpr std::size_t kPieces = 400;
  const std::string row(64 << 10, 'x');
  std::vector<std::thread::id> made_by(kPieces);
  std::atomic<std::size_t> made{0};
  RowsAhead ahead(env_);
  RowsAhead::List section(
      ahead, kPieces, {}, 1, true,
      [&](std::size_t first, std::size_t end, RowsAhead::Rows& rows, std::string&) {
        for (std::size_t piece = first; piece < end; ++piece) {
          made_by[piece] = std::this_thread::get_id();
          rows.page.Append(row);
          made.fetch_add(1);
        }
      });
  std::size_t taken = 0;
  while (!section.Done()) {
    for (int waits = 0; waits < 20 && made.load() <= taken; ++waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const RowsAhead::Rows& rows = section.Take();
    taken += rows.end - rows.first;
  }
  std::size_t by_workers = 0;
  for (std::size_t piece = kPieces - 100; piece < kPieces; ++piece) {
    by_workers += made_by[piece] != std::this_thread::get_id();
  }
  EXPECT_GE(by_workers, 50u) << "of the last 100 chunks";
}

TEST_F(RowsAheadTest, RowsMadeAheadStayBounded) {
  // Every piece a megabyte of rows; the writer takes them one by one.
  std::atomic<std::size_t> taking{0};
  std::atomic<std::size_t> furthest_ahead{0};
  const std::string megabyte(1 << 20, 'x');
  RowsAhead ahead(env_);
  RowsAhead::List section(
      ahead, 200, {}, 1, true,
      [&](std::size_t first, std::size_t, RowsAhead::Rows& rows, std::string&) {
        std::size_t ahead_by = first - std::min(first, taking.load());
        std::size_t seen = furthest_ahead.load();
        while (ahead_by > seen && !furthest_ahead.compare_exchange_weak(seen, ahead_by)) {
        }
        rows.page.Append(megabyte);
      });
  for (std::size_t i = 0; i < 200; ++i) {
    taking = i;
    RowsAhead::Rows& rows = section.Take();
    ASSERT_EQ(rows.page.Size(), (rows.end - rows.first) * (megabyte.size() + 2));
    i = rows.end - 1;
  }
  // 16 MiB of rows waiting, and one chunk more for each worker.
  EXPECT_LE(furthest_ahead.load(), RowsAhead::kMaxBytesAhead / megabyte.size() + 4 + 1);
}

TEST_F(RowsAheadTest, ShortSectionsAndOneProcessorStayOnTheCallingThread) {
  std::vector<std::size_t> made;
  auto record = [&made](std::size_t first, std::size_t, RowsAhead::Rows&, std::string&) {
    made.push_back(first);  // unguarded: a second thread here is a race sanitizers see
  };
  {
    RowsAhead ahead(env_);
    RowsAhead::List section(ahead, 10, {}, 1, /*parallel=*/false, record);
    EXPECT_TRUE(made.empty());  // nothing made before it is taken
    section.Take();
    EXPECT_EQ(env_.threads_started, 0u);
  }
  env_.processors = 1;
  RowsAhead ahead(env_);
  RowsAhead::List section(ahead, 10, {}, 1, true, record);
  section.Take();
  section.Take();
  EXPECT_EQ(made, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(env_.threads_started, 0u);
}

TEST_F(RowsAheadTest, WorkersThatCannotStartLeaveTheWorkToTheOthers) {
  struct Case {
    const char* name;
    std::size_t starts;
    os::ErrorNumber refusal;  // 0: no memory
  };
  const Case cases[] = {
      {"no memory at once", 0, 0},
      {"no thread at once", 0, FakeEnv::kTooMany},
      {"no memory after two", 2, 0},
      {"no thread after one", 1, FakeEnv::kTooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.threads_started = 0;
    env_.threads_allowed = c.starts;
    env_.thread_refusal = c.refusal;
    RowsAhead ahead(env_);
    EXPECT_EQ(TakeAll(ahead, 1000), Sequential(1000));
    EXPECT_EQ(env_.threads_started, c.starts);
  }
}

}  // namespace
}  // namespace quendral
