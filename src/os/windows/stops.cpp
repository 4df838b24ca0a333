// Stops (Ctrl-C, Ctrl-Break, the console's closing) while a file is
// published: they end the run as they ask, but never leave a file half
// written in place or a named temporary file behind.
#include "os/windows/stops.h"

#include <algorithm>
#include <string>
#include <vector>

#include "os/mutex.h"
#include "os/windows/io.h"

namespace quendral::os {

namespace {

// The files that a stop removes (Ctrl-C, Ctrl-Break, the console's
// closing). A stop waits at `gate` while a run defers stops (DeferStops).
struct StopCleanup {
  StopCleanup() { ::SetConsoleCtrlHandler(&StopCleanup::OnStop, TRUE); }
  static BOOL WINAPI OnStop(DWORD event);

  Mutex gate;
  Mutex lock;
  std::vector<std::string> removed GUARDED_BY(lock);
};

StopCleanup& Cleanup() {
  static StopCleanup cleanup;
  return cleanup;
}

BOOL WINAPI StopCleanup::OnStop(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    StopCleanup& cleanup = Cleanup();
    MutexLock gate(&cleanup.gate);
    MutexLock lock(&cleanup.lock);
    for (const std::string& path : cleanup.removed) ::DeleteFileA(path.c_str());
    cleanup.removed.clear();
  }
  return FALSE;  // the run then ends as the event asks
}

// While held, a stop waits at the gate.
class StopsDeferred final : public HeldStops {
 public:
  StopsDeferred() : gate_(&Cleanup().gate) {}

  void MarkForStop(const std::string& path, bool removed) override {
    StopCleanup& cleanup = Cleanup();
    MutexLock lock(&cleanup.lock);
    auto& paths = cleanup.removed;
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    if (removed) paths.push_back(path);
  }

 private:
  MutexLock gate_;
};

}  // namespace

std::unique_ptr<HeldStops> DeferStops() { return std::make_unique<StopsDeferred>(); }

}  // namespace quendral::os
