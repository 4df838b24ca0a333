#include "page/worker_growth.h"

#include <algorithm>

namespace quendral {

namespace {

// A round is too short to judge before every worker had time for about
// half a chunk, and before this long.
constexpr double kMinRoundSeconds = 0.001;

}  // namespace

WorkerGrowth::WorkerGrowth(unsigned processors, unsigned workers, unsigned ceiling, Progress start)
    : processors_(std::max(processors, 1u)),
      ceiling_(ceiling),
      asked_(workers),
      round_(start),
      settled_(workers >= ceiling || workers == 0) {}

unsigned WorkerGrowth::Wanted(const Progress& now, unsigned workers) {
  if (settled_) return workers;
  if (workers < asked_) {
    settled_ = true;  // no more threads to be had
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
  const bool gained = last_rate_ == 0 || rate >= kGainToGrow * last_rate_;
  if (busy >= kBusyShare || load >= kLoadShare || !gained) {
    settled_ = true;
    return workers;
  }
  // Mostly waiting: the fewer the processors' share, the larger the step.
  const unsigned factor = busy < kBusyShare / 4 ? 4 : 2;
  asked_ = std::min(ceiling_, workers * factor);
  settled_ = asked_ >= ceiling_ || asked_ == workers;
  last_rate_ = rate;
  round_ = now;
  return asked_;
}

}  // namespace quendral
