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
      final_(workers >= ceiling || workers == 0) {}

unsigned WorkerGrowth::Wanted(const Progress& now, unsigned workers) {
  if (final_) return workers;
  if (workers < asked_) {
    final_ = true;  // no more threads to be had
    return workers;
  }
  const double wall = now.wall_seconds - round_.wall_seconds;
  const std::size_t chunks = now.chunks - round_.chunks;
  if (chunks < std::max<std::size_t>(2, asked_ / 2) || wall < kMinRoundSeconds) return workers;

  const double rate = static_cast<double>(chunks) / wall;
  const double making = now.making_seconds - round_.making_seconds;
  const double busy =
      making > 0 ? (now.making_processor_seconds - round_.making_processor_seconds) / making : 1;
  const double load = (now.processor_seconds - round_.processor_seconds) / (wall * processors_);
  round_ = now;
  if (busy >= kBusyShare || load >= kLoadShare) {
    // Computing: more workers would only take turns.
    Hold(rate);
    rate_before_growth_ = 0;
    return workers;
  }
  if (holding_) {
    // Tried again only once the file system answers slower than when the
    // count was held (a cold cache, other clients), after a few rounds:
    // where it serves as before, more workers would wait as the last did.
    if (++held_ < retry_after_ || rate * kGainToGrow > held_rate_) return workers;
    retry_after_ *= 2;  // tried again: the next time later
  } else if (rate_before_growth_ != 0 && rate < kGainToGrow * rate_before_growth_) {
    Hold(rate);  // the last growth did not pay
    return workers;
  }
  // Mostly waiting: the fewer the processors' share, the larger the step.
  const unsigned factor = busy < kBusyShare / 16 ? 8 : busy < kBusyShare / 4 ? 4 : 2;
  asked_ = std::min(ceiling_, workers * factor);
  rate_before_growth_ = rate;
  holding_ = false;
  held_ = 0;
  final_ = asked_ >= ceiling_;
  return asked_;
}

void WorkerGrowth::Hold(double rate) {
  holding_ = true;
  held_ = 0;
  held_rate_ = rate;
}

}  // namespace quendral
