// What the POSIX Env's files share: system calls retried when a signal
// interrupts them, and descriptors owned by their scope.
#ifndef QUENDRAL_OS_POSIX_IO_H_
#define QUENDRAL_OS_POSIX_IO_H_

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "os/os.h"

namespace quendral::os {

// A descriptor owned by its scope: closed when the scope ends, unless
// Close() did so first and told how it went.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes it now: 0 or close's error; the descriptor is gone either way,
  // so a failed close is never tried again.
  ErrorNumber Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Runs `call` again while it fails with EINTR; its last result.
template <typename Call>
auto RetryOnSignal(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// open(2) with O_CLOEXEC and O_NOCTTY added, retried on EINTR.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Opens with `flags`, never waiting for a FIFO's other end; a regular file
// under another process's write lease is waited for until it is let go.
int OpenWaitingForLease(const char* path, int flags);

// Writes until `count` bytes went out or a write failed; waits while a
// non-blocking pipe is full.
ErrorNumber WriteAll(int fd, const char* data, std::size_t count, std::size_t* written);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_IO_H_
