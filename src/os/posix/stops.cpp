#include "os/posix/stops.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace quendral::os {

namespace {

constexpr int kStops[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler removes: a path is written only while its slot is not
// armed, and armed only once written.
constexpr int kRemovedPaths = 4;
char g_removed_paths[kRemovedPaths][PATH_MAX];
volatile sig_atomic_t g_armed[kRemovedPaths] = {};
struct sigaction g_previous[4];
bool g_installed = false;

extern "C" void RemoveAndStop(int signal_number) {
  for (int i = 0; i < kRemovedPaths; ++i) {
    if (g_armed[i]) ::unlink(g_removed_paths[i]);
  }
  // Ended as the signal asks: its default action, once this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
}

// The handler is installed while a path is armed, for each stop whose
// action was the default one.
void Install(bool installed) {
  if (installed == g_installed) return;
  g_installed = installed;
  if (!installed) {
    for (int i = 0; i < 4; ++i) {
      if (g_previous[i].sa_handler == SIG_DFL) ::sigaction(kStops[i], &g_previous[i], nullptr);
    }
    return;
  }
  struct sigaction handler {};
  handler.sa_handler = RemoveAndStop;
  ::sigemptyset(&handler.sa_mask);
  for (int i = 0; i < 4; ++i) {
    ::sigaction(kStops[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler == SIG_DFL) ::sigaction(kStops[i], &handler, nullptr);
  }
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

void RemoveOnStop(const std::string& path, bool removed) {
  int any = 0;
  for (int i = 0; i < kRemovedPaths; ++i) {
    if (g_armed[i] && path == g_removed_paths[i]) g_armed[i] = 0;
  }
  if (removed && path.size() < PATH_MAX) {  // no longer name can be made
    for (int i = 0; i < kRemovedPaths; ++i) {
      if (g_armed[i]) continue;
      std::memcpy(g_removed_paths[i], path.c_str(), path.size() + 1);
      g_armed[i] = 1;
      break;
    }
  }
  for (int i = 0; i < kRemovedPaths; ++i) any |= g_armed[i];
  Install(any != 0);
}

}  // namespace quendral::os
