#include "page/worker_growth.h"

#include <algorithm>

namespace quendral {

namespace {

// A round is too short to judge before every worker had time for about
// half a chunk (two chunks at the least), and before this long.
constexpr double kMinRoundSeconds = 0.001;

}  // namespace

WorkerGrowth::WorkerGrowth(unsigned processors, unsigned workers, unsigned ceiling, Progress start)
    : processors_(std::max(processors, 1u)),
      ceiling_(ceiling),
      asked_(workers),
      round_(start),
      final_(workers == 0) {}

unsigned WorkerGrowth::Wanted(const Progress& now, unsigned running) {
  if (final_) return std::min(asked_, running);
  if (running < asked_) {
    final_ = true;  // no more threads to be had
    asked_ = running;
    return running;
  }
  const double wall = now.wall_seconds - round_.wall_seconds;
  const std::size_t chunks = now.chunks - round_.chunks;
  if (chunks < std::max<std::size_t>(2, asked_ / 2) || wall < kMinRoundSeconds) return asked_;

  const double rate = static_cast<double>(chunks) / wall;
  const double making = now.making_seconds - round_.making_seconds;
  const double busy =
      making > 0 ? (now.making_processor_seconds - round_.making_processor_seconds) / making : 1;
  const double load = (now.processor_seconds - round_.processor_seconds) / (wall * processors_);
  round_ = now;
  if (warming_) {
    // The threads were being started: the first round's rate is theirs,
    // and no count is judged by it.
    warming_ = false;
    return asked_;
  }
  if (busy >= kBusyShare || load >= kLoadShare) {
    // Computing: more workers would only take turns.
    Hold(rate);
    rate_before_growth_ = 0;
    return asked_;
  }
  if (holding_) {
    // Tried again only once the file system answers slower than when the
    // count was held (a cold cache, other clients), for a few rounds in a
    // row: where it serves as before, more workers would wait as the last
    // did, and one slow round among short ones is no change.
    if (rate * kGainToGrow > held_rate_) {
      held_ = 0;
      return asked_;
    }
    if (++held_ < retry_after_) return asked_;
    retry_after_ *= 2;  // tried again: the next time later
  } else if (rate_before_growth_ != 0 && rate < kGainToGrow * rate_before_growth_) {
    // The last growth did not pay: back to the count before it, held at
    // the rate that count served (the workers above it wait idle).
    asked_ = before_growth_;
    Hold(rate_before_growth_);
    rate_before_growth_ = 0;
    return asked_;
  }
  if (asked_ >= ceiling_) {
    final_ = true;  // the ceiling paid: nothing more to try
    return asked_;
  }
  // Mostly waiting: the fewer the processors' share, the larger the step;
  // from many workers a doubling, so that a step that does not pay costs a
  // round of twice the workers, not of eight times.
  unsigned factor = busy < kBusyShare / 16 ? 8 : busy < kBusyShare / 4 ? 4 : 2;
  if (asked_ >= kDoublingFrom) factor = 2;
  before_growth_ = asked_;
  asked_ = std::min(ceiling_, asked_ * factor);
  rate_before_growth_ = rate;
  holding_ = false;
  held_ = 0;
  return asked_;
}

void WorkerGrowth::Hold(double rate) {
  holding_ = true;
  held_ = 0;
  held_rate_ = rate;
}

}  // namespace quendral
