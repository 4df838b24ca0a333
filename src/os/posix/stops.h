// Stops (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while a page is published: they
// end the run as they ask, but never leave a page half written in place or
// a named temporary file behind.
#ifndef QUENDRAL_OS_POSIX_STOPS_H_
#define QUENDRAL_OS_POSIX_STOPS_H_

#include <signal.h>

#include <string>

namespace quendral::os {

// The signals a user or a service manager stops a run with.
sigset_t StopSignals();

// For the scope, the calling thread takes no stops; one that came meanwhile
// ends the run when the scope ends, as the signal asks (a shell or a
// service manager sees the process killed by it). Threads that only work
// for the main one are started with the stops blocked, so they reach it.
class StopsDeferred {
 public:
  StopsDeferred();
  ~StopsDeferred();
  StopsDeferred(const StopsDeferred&) = delete;
  StopsDeferred& operator=(const StopsDeferred&) = delete;

 private:
  sigset_t previous_;
};

// While armed, a stop first removes the file at `path` (a temporary file
// with a name), then ends the run as the signal asks. A stop the process
// ignored (nohup) stays ignored. One at a time: a run publishes one page.
// Arm and Disarm go with the call that gives or takes the name, inside one
// StopsDeferred: between the two a stop would leave the file, or remove a
// name another run has taken since.
class RemovedOnStop {
 public:
  RemovedOnStop() = default;
  ~RemovedOnStop() { Disarm(); }
  RemovedOnStop(const RemovedOnStop&) = delete;
  RemovedOnStop& operator=(const RemovedOnStop&) = delete;

  void Arm(const std::string& path);
  // Once the file took the page's name or was removed.
  void Disarm();

 private:
  bool armed_ = false;
  struct sigaction previous_[4];
};

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_STOPS_H_
