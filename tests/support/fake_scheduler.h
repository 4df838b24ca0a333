// The scheduler and clock half of the tests' Env, over any other Env (the
// fake file system, in FakeEnv): how many processors there are, how long a
// lookup waits and how many wait at once, which threads may start and when,
// and clocks on which a sleep takes no time.
#ifndef QUENDRAL_TESTS_SUPPORT_FAKE_SCHEDULER_H_
#define QUENDRAL_TESTS_SUPPORT_FAKE_SCHEDULER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "os/env_wrapper.h"
#include "os/mutex.h"
#include "os/os.h"

namespace quendral::testing {

// A thread as std::thread makes it: an os::ThreadStarter for tests.
os::ErrorNumber StartStdThread(std::function<void()> work, std::unique_ptr<os::Thread>* thread);

class FakeScheduler : public os::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  unsigned processors = 1;
  // Every lookup first waits this long, as on a network file system where
  // each is a round trip; other calls go on meanwhile.
  std::chrono::microseconds lookup_wait{0};
  // Nonzero: a waiting lookup ends its wait early, once this many waited at
  // once (and from then on every lookup goes on at once), so that a test of
  // how many overlap depends on no machine's speed.
  std::size_t lookups_gather = 0;
  // The most lookups that waited at once.
  std::size_t PeakWaitingLookups() const {
    MutexLock lock(&mutex_);
    return peak_waiting_lookups_;
  }
  // Each thread after the first starts only once a lookup was made (or,
  // should none come within a second, at once, counted in
  // StartsThatWaitedInVain): the work must not wait for the last to start.
  bool starts_await_a_lookup = false;
  // Each start returns only once the thread it started began a lookup (or,
  // should none begin within a second, then, counted in
  // StartsThatWaitedInVain): so a test knows what each worker took.
  bool starts_await_their_lookup = false;
  std::size_t StartsThatWaitedInVain() const {
    MutexLock lock(&mutex_);
    return starts_waited_in_vain_;
  }
  // Whether `count` of the threads started ended their work (returned from
  // it) within a second.
  bool ThreadsEnd(std::size_t count) {
    return count == 0 || AwaitCount(&FakeScheduler::threads_ended_, count - 1);
  }
  std::size_t threads_allowed = static_cast<std::size_t>(-1);
  os::ErrorNumber thread_refusal = 4;  // too many
  std::size_t threads_started = 0;
  // The time of day (os::Clock::kUtc).
  double utc_seconds = 1.6e9;

  // A lookup that asks for identity is no lookup of the counts and waits.
  os::ErrorNumber LookUp(const std::string& path, std::size_t folder_name_at, os::Ask ask,
                         os::EntryInfo* entry) override;
  unsigned ProcessorCount() override { return processors; }
  // Waiting lookups spend no processor time; without them the processors
  // count as busy all along, as on a local disk. The steady clock goes
  // forward only by the lookups' waits (those side by side overlapping, as
  // on a wall clock) and the sleeps, whatever the machine's load, so that
  // what is timed by it (WaitTimer, the workers' growth) is the same on
  // any machine.
  double Seconds(os::Clock clock) override;
  // Moves the steady clock on, at once; past an hour in all, aborts.
  void Sleep(double seconds) override;
  static constexpr double kLongestSleep = 3600;
  double Slept() const {
    MutexLock lock(&mutex_);
    return slept_;
  }
  // A thread, unless `threads_allowed` were started already: then the
  // refusal, an error number or (0) no memory.
  os::ErrorNumber StartThread(std::function<void()> work, os::ThreadUse use,
                              std::unique_ptr<os::Thread>* thread) override;

 private:
  // Waits until `count` (one of the counts below) passes `above`, a second
  // at most: false when it never did.
  bool AwaitCount(std::size_t FakeScheduler::*count, std::size_t above) EXCLUDES(mutex_);
  void CountWaitInVain() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    ++starts_waited_in_vain_;
  }
  // A lookup's wait (lookup_wait, lookups_gather).
  void WaitAsALookup() EXCLUDES(mutex_);

  // Workers look files up while others start: every count holds this.
  mutable Mutex mutex_;
  std::size_t waiting_lookups_ GUARDED_BY(mutex_) = 0;
  // Wakes waiting lookups once lookups_gather waited at once.
  CondVar gathering_;
  bool gathered_ GUARDED_BY(mutex_) = false;
  std::size_t peak_waiting_lookups_ GUARDED_BY(mutex_) = 0;
  std::size_t lookups_ GUARDED_BY(mutex_) = 0;
  std::size_t lookups_begun_ GUARDED_BY(mutex_) = 0;
  std::size_t threads_ended_ GUARDED_BY(mutex_) = 0;
  std::size_t starts_waited_in_vain_ GUARDED_BY(mutex_) = 0;
  double steady_seconds_ GUARDED_BY(mutex_) = 0;
  double slept_ GUARDED_BY(mutex_) = 0;
  const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_SUPPORT_FAKE_SCHEDULER_H_
