// WorkerGrowth: how many workers measure files, found from what the file
// system serves.
#ifndef QUENDRAL_PAGE_WORKER_GROWTH_H_
#define QUENDRAL_PAGE_WORKER_GROWTH_H_

#include <cstddef>

namespace quendral {

// On a local disk a lookup is the processor's work, and a worker per
// processor (up to a few) is all the kernel serves at once. On a network
// file system every lookup and open is a round trip: the workers mostly
// wait, and the run goes as fast as the calls in flight. So the workers
// start as for a local disk; while they mostly wait, their number grows,
// and it holds once the rate of chunks made stops rising with it (the file
// system serves no more at once) or the processors are busy: a growth whose
// next round ran no faster is taken back, the workers above the count
// waiting idle, since more calls in flight can slow every one of them (a
// queue the kernel's threads spin on). The first round, in which the
// threads are started, is not judged: its rate is theirs. A hold is not
// for good: the file system's answers change during a run (a cache behind
// the share goes cold, other clients come and go), so where the workers
// still mostly wait and chunks come a fifth slower than when the count was
// held for a few rounds in a row, growing is tried again, and the next time
// after twice as many.
// Waiting is told from computing by the processor time the workers use
// while they make rows, so that waits for a lock or for room ahead of the
// writer count for nothing.
// A plain rule fed with measurements: the caller owns the threads and the
// clocks.
class WorkerGrowth {
 public:
  // What the run has done so far, totals since it began.
  struct Progress {
    double wall_seconds = 0;
    double processor_seconds = 0;  // of the whole process, all threads
    std::size_t chunks = 0;        // made and taken by the writer
    // Summed over the threads, while they made rows: the time it took and
    // the processor time they used in it (the rest they waited for the
    // file system).
    double making_seconds = 0;
    double making_processor_seconds = 0;
  };

  // `processors`: those the process may run on; `workers`: running at the
  // start; `ceiling`: never more than this.
  WorkerGrowth(unsigned processors, unsigned workers, unsigned ceiling, Progress start);

  // The workers wanted at work now, of those `running` (which may be fewer
  // than asked for when a thread could not be started): more than running
  // asks for more threads; fewer takes back a growth that did not pay, and
  // the rest wait idle.
  unsigned Wanted(const Progress& now, unsigned running);
  // True while the number holds: chunks may be sized for it.
  bool Settled() const { return holding_ || final_; }
  // True once it can change no more (the ceiling, or no threads to be had):
  // the caller need not ask again.
  bool Final() const { return final_; }

  // Workers count as computing from this share of their time on...
  static constexpr double kBusyShare = 0.5;
  // ...and the processors as busy, whatever the workers do.
  static constexpr double kLoadShare = 0.75;
  // A growth pays when the round after it runs this many times the rate of
  // the round before it.
  static constexpr double kGainToGrow = 1.2;
  // Rounds of waiting, slower in a row, held before growing is tried
  // again, at first.
  static constexpr unsigned kRetryRounds = 4;
  // From this many workers a growth doubles them at most.
  static constexpr unsigned kDoublingFrom = 64;

 private:
  const unsigned processors_;
  const unsigned ceiling_;
  unsigned asked_;                 // the workers of the round under way
  Progress round_;                 // where it began
  bool warming_ = true;            // the first round, while the threads start
  double rate_before_growth_ = 0;  // chunks a second; 0: no growth to judge
  unsigned before_growth_ = 0;     // the workers asked for before it
  void Hold(double rate);

  bool holding_ = false;
  unsigned held_ = 0;     // rounds of waiting held so far
  double held_rate_ = 0;  // chunks a second when the count was held
  unsigned retry_after_ = kRetryRounds;
  bool final_ = false;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_WORKER_GROWTH_H_
