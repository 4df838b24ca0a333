/*
 * Drives a WorkerGrowth with made-up measurements and checks the worker count it asks for after
 * each round, so no threads, files or clocks are involved. A table of cases turns rounds, given as
 * rates and shares, into the running totals that Wanted takes, and feeds each answer back as the
 * count the next round runs with. A second test passes totals directly, with fewer workers than
 * were asked for. Calls must come in time order, since each answer depends on the rounds before
 * it.
 */
#include "page/worker_growth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quendral {
namespace {

using Progress = WorkerGrowth::Progress;

// One round as the caller sees it: how long it took, the share of all
// processors the process used, the share of their time the workers
// computed while they made rows, and the chunks taken; then the workers
// asked for.
struct Round {
  double seconds;
  double load;
  // Sets the size of a step below 64 workers: 0.03 gives eightfold, 0.032 to 0.12 fourfold, 0.13
  // and 0.3 twofold.
  double busy;
  std::size_t chunks;
  // Also the count the next round runs with, so rows cannot be reordered or changed alone.
  unsigned expected;
};

struct Case {
  const char* name;
  unsigned processors;
  unsigned start;
  std::vector<Round> rounds;
  // Checked after the last round only.
  bool settled;
};

TEST(WorkerGrowthTest, GrowsWhileWorkersWaitAndTheRateRises) {
  // The rate is chunks over seconds. Where it stops rising, 8 workers take 8 chunks in 0.1 s, 80 a
  // second; 32 workers then take 18 in 0.2 s, only 90 a second, so the count returns to 8.
  const Case cases[] = {
      {"local disk: the workers compute", 15, 8, {{0.01, 0.5, 0.95, 20, 8}}, true},
      {"local disk, locks and room ahead waited for", 15, 8, {{0.01, 0.3, 0.9, 20, 8}}, true},
      {"two processors busy", 2, 2, {{0.01, 0.95, 0.4, 20, 2}}, true},
      {"network: every step pays, up to the ceiling",
       8,
       8,
       {{0.1, 0.01, 0.05, 8, 32},
        {0.1, 0.03, 0.05, 32, 128},
        {0.1, 0.1, 0.05, 128, 256},
        {0.1, 0.1, 0.05, 512, 256}},
       true},
      {"network: the rate stops rising, and the last growth is taken back",
       2,
       2,
       {{0.1, 0.01, 0.05, 2, 8}, {0.1, 0.05, 0.05, 8, 32}, {0.2, 0.2, 0.05, 18, 8}},
       true},
      {"a growth to the ceiling is judged too, and taken back",
       8,
       128,
       {{0.01, 0.1, 0.05, 100, 256}, {0.05, 0.3, 0.05, 150, 128}, {0.01, 0.1, 0.05, 100, 128}},
       true},
      {"network on two processors: they fill up",
       2,
       2,
       {{0.1, 0.01, 0.05, 2, 8}, {0.1, 0.8, 0.3, 8, 8}},
       true},
      {"waiting half the time: a smaller step", 4, 4, {{0.01, 0.3, 0.3, 10, 8}}, false},
      {"a round not yet over: too few chunks", 8, 8, {{0.5, 0.0, 0.0, 3, 8}}, false},
      {"a round not yet over: too short", 8, 8, {{0.0001, 0.0, 0.0, 50, 8}}, false},
      {"waiting all but an eighth: fourfold", 8, 8, {{0.01, 0.1, 0.12, 10, 32}}, false},
      {"computing a thirty-second: fourfold", 8, 8, {{0.01, 0.1, 0.032, 10, 32}}, false},
      {"waiting all but a thirty-second: eightfold", 8, 8, {{0.01, 0.1, 0.03, 10, 64}}, false},
      {"computing an eighth: twofold", 8, 8, {{0.01, 0.1, 0.13, 10, 16}}, false},
      {"two chunks at the least, however few the workers",
       2,
       2,
       {{0.1, 0.01, 0.05, 1, 2}, {0.1, 0.01, 0.05, 1, 8}},
       false},
      {"a growth that gains nothing is taken back and held, as long as the file system serves as "
       "before",
       8,
       8,
       {{0.1, 0.01, 0.05, 8, 32},
        {0.2, 0.01, 0.05, 16, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8}},
       true},
      {"held, then a slower file system: growing is tried again after four rounds",
       8,
       8,
       {{0.1, 0.01, 0.05, 8, 32},
        {0.2, 0.01, 0.05, 16, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 32}},
       false},
      {"held: one slow round at a time is no change",
       8,
       8,
       {{0.1, 0.01, 0.05, 8, 32},
        {0.2, 0.01, 0.05, 16, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.2, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8}},
       true},
      {"from 64 workers a doubling, however long they wait",
       8,
       64,
       {{0.01, 0.01, 0.01, 100, 128}, {0.01, 0.01, 0.01, 200, 256}},
       false},
      {"a local disk whose cache goes cold grows then, and not before",
       8,
       8,
       {{0.01, 0.5, 0.95, 20, 8},
        {0.01, 0.01, 0.05, 20, 8},
        {0.01, 0.01, 0.05, 20, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 8},
        {0.1, 0.01, 0.05, 8, 32}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Progress now;
    WorkerGrowth growth(c.processors, c.start, 256, now);
    unsigned workers = c.start;
    // The round in which the threads start is never judged, however slow.
    std::vector<Round> rounds = {{1.0, 0.01, 0.01, std::max(2u, c.start / 2), c.start}};
    // Half the workers, but at least two, is enough chunks to end that first round: 4 for 8
    // workers, where the case with 3 is still unfinished.
    rounds.insert(rounds.end(), c.rounds.begin(), c.rounds.end());
    for (const Round& round : rounds) {
      now.wall_seconds += round.seconds;
      now.processor_seconds += round.load * round.seconds * c.processors;
      // Uses the count before Wanted changes it: 8 workers for 0.1 s add 0.8 seconds.
      now.making_seconds += round.seconds * workers;
      now.making_processor_seconds += round.busy * round.seconds * workers;
      now.chunks += round.chunks;
      workers = growth.Wanted(now, workers);
      // A mismatch does not stop the loop and the wrong count feeds later rounds, so read a case's
      // first failure first.
      EXPECT_EQ(workers, round.expected);
    }
    // Settled can be undone: the local disk is settled after one round, yet grows once its cache
    // goes cold.
    EXPECT_EQ(growth.Settled(), c.settled);
  }
}

TEST(WorkerGrowthTest, StopsWhenNoMoreThreadsCanBeHad) {
  WorkerGrowth growth(8, 8, 256, Progress{});
  EXPECT_EQ(growth.Wanted(Progress{0.1, 0, 8, 0.8, 0}, 8), 8u);  // the threads' start
  // Eight workers made rows for 0.8 s in total and computed for none of it, hence the eightfold
  // step.
  EXPECT_EQ(growth.Wanted(Progress{0.2, 0, 16, 1.6, 0}, 8), 64u);
  // Only 12 of the 64 started: growing on would fail again.
  EXPECT_EQ(growth.Wanted(Progress{0.3, 0, 48, 2.8, 0}, 12), 12u);
  EXPECT_TRUE(growth.Settled());
  // Stronger than Settled, which a slower file system can reverse.
  EXPECT_TRUE(growth.Final());
  // The workers still only wait and the rate rose from 32 to 40 chunks per 0.1 s, yet the count
  // stays at 12.
  EXPECT_EQ(growth.Wanted(Progress{0.4, 0, 88, 3.8, 0}, 12), 12u);
}

}  // namespace
}  // namespace quendral
