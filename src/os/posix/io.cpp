#include "os/posix/io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>

namespace quendral::os {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  return RetryOnSignal([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode); });
}

int OpenWaitingForLease(const char* path, int flags) {
  // A lease's holder makes a non-blocking open fail with EWOULDBLOCK, which
  // no FIFO gives; the blocking open then waits for the lease break.
  int fd = OpenRetrying(path, flags | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) fd = OpenRetrying(path, flags);
  return fd;
}

ErrorNumber WriteAll(int fd, const char* data, std::size_t count, std::size_t* written) {
  *written = 0;
  while (*written < count) {
    std::size_t chunk = count - *written;
    if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
    ssize_t n = RetryOnSignal([&] { return ::write(fd, data + *written, chunk); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking pipe that is full: wait until it takes more.
        struct pollfd ready = {fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    *written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace quendral::os
