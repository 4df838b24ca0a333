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

// While a path is armed, a stop first removes the file there (a temporary
// file with a name), then ends the run as the signal asks. A stop the
// process ignored (nohup) stays ignored. A few paths at once. Armed and
// disarmed inside one StopsDeferred with the call that gives or takes the
// name: between the two a stop would leave the file, or remove a name
// another run has taken since.
void RemoveOnStop(const std::string& path, bool removed);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_STOPS_H_
