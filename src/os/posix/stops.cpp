#include "os/posix/stops.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace quendral::os {

namespace {

constexpr int kStops[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler removes: written only while no handler is installed.
char g_removed_path[PATH_MAX];
volatile sig_atomic_t g_removing = 0;

extern "C" void RemoveAndStop(int signal_number) {
  if (g_removing) ::unlink(g_removed_path);
  // Ended as the signal asks: its default action, once this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
}

}  // namespace

sigset_t StopSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int stop : kStops) ::sigaddset(&set, stop);
  return set;
}

StopsDeferred::StopsDeferred() {
  sigset_t stops = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
}

StopsDeferred::~StopsDeferred() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void RemovedOnStop::Arm(const std::string& path) {
  Disarm();
  if (path.size() >= sizeof g_removed_path) return;  // no such name can be made
  std::memcpy(g_removed_path, path.c_str(), path.size() + 1);
  g_removing = 1;
  struct sigaction handler {};
  handler.sa_handler = RemoveAndStop;
  ::sigemptyset(&handler.sa_mask);
  for (int i = 0; i < 4; ++i) {
    ::sigaction(kStops[i], nullptr, &previous_[i]);
    if (previous_[i].sa_handler == SIG_DFL) ::sigaction(kStops[i], &handler, nullptr);
  }
  armed_ = true;
}

void RemovedOnStop::Disarm() {
  if (!armed_) return;
  for (int i = 0; i < 4; ++i) {
    if (previous_[i].sa_handler == SIG_DFL) ::sigaction(kStops[i], &previous_[i], nullptr);
  }
  g_removing = 0;
  armed_ = false;
}

}  // namespace quendral::os
