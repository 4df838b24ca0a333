/*
 * Stands in for threads and clocks in tests while passing the lookups themselves on to the wrapped
 * Env. Lookups and sleeps move a simulated steady clock, whereas threads are real and lookup waits
 * take real time. Lookups also raise counters under the mutex, and StartThread can poll these to
 * hold back its return until a lookup has begun or finished. Failed waits are counted, so a test
 * can go on rather than hang.
 */
#include "support/fake_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

namespace quendral::testing {

namespace {

// A thread joined when it is destroyed.
class FakeThread final : public os::Thread {
 public:
  explicit FakeThread(std::function<void()> work) : thread_(std::move(work)) {}
  // Joining here makes dropping the handle block until the work returns; destroying a std::thread
  // that is still joinable would end the process.
  ~FakeThread() override { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace

os::ErrorNumber StartStdThread(std::function<void()> work, std::unique_ptr<os::Thread>* thread) {
  *thread = std::make_unique<FakeThread>(std::move(work));
  return 0;
}

void FakeScheduler::WaitAsALookup() {
  if (lookups_gather == 0) {
    {
      MutexLock lock(&mutex_);
      peak_waiting_lookups_ = std::max(peak_waiting_lookups_, ++waiting_lookups_);
    }
    std::this_thread::sleep_for(lookup_wait);
    MutexLock lock(&mutex_);
    --waiting_lookups_;
    return;
  }
  MutexLock lock(&mutex_);
  peak_waiting_lookups_ = std::max(peak_waiting_lookups_, ++waiting_lookups_);
  // The lookup that completes the group releases the others. The flag stays set, so later arrivals
  // pass straight through, and a group that never fills gives up after lookup_wait.
  if (waiting_lookups_ >= lookups_gather) {
    gathered_ = true;
    gathering_.SignalAll();
  }
  const auto give_up = std::chrono::steady_clock::now() + lookup_wait;
  while (!gathered_ && gathering_.WaitUntil(&mutex_, give_up)) {
  }
  --waiting_lookups_;
}

os::ErrorNumber FakeScheduler::LookUp(const std::string& path, std::size_t folder_name_at,
                                      os::Ask ask, os::EntryInfo* entry) {
  if (ask == os::Ask::kWhichFile) return EnvWrapper::LookUp(path, folder_name_at, ask, entry);
  // The steady clock moves on by the wait as a wall clock would: lookups
  // that wait side by side move it on once, not once each.
  double ends = 0;
  {
    MutexLock lock(&mutex_);
    ++lookups_begun_;
    ends = steady_seconds_ + std::chrono::duration<double>(lookup_wait).count();
  }
  if (lookup_wait.count() != 0) WaitAsALookup();
  {
    MutexLock lock(&mutex_);
    // With a wait of 3 s, two lookups begun at 10 both end at 13, and the maximum leaves the clock
    // there; adding would give 16.
    steady_seconds_ = std::max(steady_seconds_, ends);
    ++lookups_;
  }
  return EnvWrapper::LookUp(path, folder_name_at, ask, entry);
}

double FakeScheduler::Seconds(os::Clock clock) {
  if (clock == os::Clock::kUtc) return utc_seconds;
  if (clock == os::Clock::kSteady) {
    MutexLock lock(&mutex_);
    return steady_seconds_;
  }
  if (lookup_wait.count() != 0) return 0;
  std::chrono::duration<double> since = std::chrono::steady_clock::now() - created_;
  // Process time assumes every processor is busy: 2 s elapsed on 4 processors reads as 8 s.
  return clock == os::Clock::kProcess ? since.count() * processors : since.count();
}

void FakeScheduler::Sleep(double seconds) {
  MutexLock lock(&mutex_);
  steady_seconds_ += seconds;
  slept_ += seconds;
  // Sleeping takes no time here, so a wait without end would spin for
  // ever: it fails at once, named, instead of at the test's time limit.
  if (slept_ > kLongestSleep) {
    std::fprintf(stderr, "FakeScheduler: slept %.0f s in all: a wait without end\n", slept_);
    std::abort();
  }
}

bool FakeScheduler::AwaitCount(std::size_t FakeScheduler::*count, std::size_t above) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    {
      MutexLock lock(&mutex_);
      if (this->*count > above) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
    }
    // The mutex is free during this pause, since the lookups being awaited need it to raise the
    // count.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

os::ErrorNumber FakeScheduler::StartThread(std::function<void()> work, os::ThreadUse,
                                           std::unique_ptr<os::Thread>* thread) {
  {
    MutexLock lock(&mutex_);
    if (threads_started >= threads_allowed) {
      // Zero means success, so it cannot serve as a refusal code; it selects the exception
      // instead.
      if (thread_refusal == 0) throw std::bad_alloc();
      return thread_refusal;
    }
    ++threads_started;
  }
  if (starts_await_a_lookup && threads_started > 1 && !AwaitCount(&FakeScheduler::lookups_, 0)) {
    starts_await_a_lookup = false;
    CountWaitInVain();
  }
  std::size_t begun_before = 0;
  if (starts_await_their_lookup) {
    MutexLock lock(&mutex_);
    // Read before the thread exists, or a quick lookup by it would already be in the baseline and
    // the wait below would miss it.
    begun_before = lookups_begun_;
  }
  *thread = std::make_unique<FakeThread>([this, work = std::move(work)] {
    work();
    MutexLock lock(&mutex_);
    ++threads_ended_;
  });
  if (starts_await_their_lookup && !AwaitCount(&FakeScheduler::lookups_begun_, begun_before)) {
    CountWaitInVain();
  }
  return 0;
}

}  // namespace quendral::testing
