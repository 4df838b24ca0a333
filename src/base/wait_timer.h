// WaitTimer: tells calls that waited for a round trip (a network file
// system) from calls that were the processor's own work (a local disk).
#ifndef QUENDRAL_BASE_WAIT_TIMER_H_
#define QUENDRAL_BASE_WAIT_TIMER_H_

#include "os/os.h"

namespace quendral {

class WaitTimer {
 public:
  // Calls that took this long at the least, and this many times the
  // processor time they used, waited: a local disk's lookups are a few
  // microseconds of the processor's work, even for a folder far away in
  // the tree.
  static constexpr double kWaitedSeconds = 0.0002;
  static constexpr double kWaitedShare = 4;

  // Starts timing the calling thread's calls from now.
  explicit WaitTimer(os::Env& env)
      : env_(env),
        began_(env.Seconds(os::Clock::kSteady)),
        processor_began_(env.Seconds(os::Clock::kThread)) {}

  // Whether the calls since the start waited, on the thread that started it.
  bool Waited() const {
    const double waited = env_.Seconds(os::Clock::kSteady) - began_;
    const double computed = env_.Seconds(os::Clock::kThread) - processor_began_;
    return waited >= kWaitedSeconds && waited >= kWaitedShare * computed;
  }

 private:
  os::Env& env_;
  const double began_;
  const double processor_began_;
};

}  // namespace quendral

#endif  // QUENDRAL_BASE_WAIT_TIMER_H_
