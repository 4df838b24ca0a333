// Linked into ThreadSanitizer builds only (see CMakeLists.txt). Its record of
// file descriptors is one for the whole process: with a descriptor table per
// measuring thread the same number names two files at once, which it takes
// for races (and fails in its report). So under it the threads keep sharing
// one table; everything else runs as shipped.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int unshare(int flags) {
  if (flags == CLONE_FILES) return 0;
  return static_cast<int>(syscall(SYS_unshare, flags));
}
