// The calls that publishing a file is made of, on POSIX systems (publish/
// holds the policy over them): files made, named, locked, renamed and
// removed, and the metadata a replacing file must carry over.
#include "os/posix/files.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "os/path.h"
#include "os/posix/io.h"

namespace quendral::os {

namespace {

// The user's name with the number, or the number where it has none.
std::string UserName(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return number;
  }
  return std::string(found->pw_name) + " (" + number + ")";
}

// Follows a chain of symlinks at `path` to the name that holds the file (or
// would, for a dangling link); the folders on the way are left as they are.
// A link that neither this user nor root owns is where it stops, as the
// kernel's protected_symlinks and the web servers' "symlinks if owner
// matches" stop: whoever made it chose where the run would write.
void FollowOwnLinks(std::string path, FileStatus* status) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (link.st_uid != ::geteuid() && link.st_uid != 0) {
      status->untrusted_link = path;
      status->link_owner = UserName(link.st_uid);
      break;
    }
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    std::string next(target, static_cast<std::size_t>(n));
    if (next[0] != '/') next = std::string(FolderPartOf(path)) + next;
    path = std::move(next);
  }
  status->final_name = std::move(path);
}

// Whether something is mounted on `target` (a container's volume on a
// page): nothing can be renamed over it.
bool IsMountPoint(const std::string& target, const struct stat& info, const std::string& folder) {
#if defined(STATX_ATTR_MOUNT_ROOT)
  struct statx extended;
  if (::statx(AT_FDCWD, target.c_str(), 0, STATX_BASIC_STATS, &extended) == 0 &&
      (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  struct stat parent;
  return ::stat(folder.c_str(), &parent) == 0 && parent.st_dev != info.st_dev;
}

// The names of the extended attributes of `path`, or of `fd` when `path` is
// null; false when they cannot be listed.
bool ListAttributes(const char* path, int fd, std::vector<std::string>* names) {
  names->clear();
  for (;;) {
    ssize_t size = path ? ::listxattr(path, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them has none
    if (size == 0) return true;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    ssize_t got = path ? ::listxattr(path, buffer.data(), buffer.size())
                       : ::flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // they grew meanwhile
    if (got < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      std::size_t end = buffer.find('\0', at);
      if (end == std::string::npos) end = static_cast<std::size_t>(got);
      if (end > at) names->push_back(buffer.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }
}

// Gives the new file `fd` the extended attributes of `from` and no others;
// the POSIX ACL is one of them.
bool CopyAttributes(const std::string& from, int fd) {
  std::vector<std::string> theirs, ours;
  if (!ListAttributes(from.c_str(), -1, &theirs) || !ListAttributes(nullptr, fd, &ours)) {
    return false;
  }
  for (const std::string& name : ours) {
    // An ACL the folder's default gave the new file goes: the old page had none.
    const bool kept = std::find(theirs.begin(), theirs.end(), name) != theirs.end();
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const std::string& name : theirs) {
    std::string value;
    ssize_t size;
    do {
      size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      size = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    } while (size < 0 && errno == ERANGE);
    if (size < 0 ||
        ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Gives the new file `fd` what the file at `from` has: owner, extended
// attributes (the ACL among them), permission bits, in that order, since a
// change of owner clears set-id bits and setting an ACL sets the group bits.
ErrorNumber CopyMetadata(const std::string& from, int fd) {
  struct stat old, ours;
  if (::stat(from.c_str(), &old) != 0) return errno;
  if (::fstat(fd, &ours) != 0) return errno;
  if ((ours.st_uid != old.st_uid || ours.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return errno;
  }
  if (!CopyAttributes(from, fd)) return errno != 0 ? errno : EPERM;
  return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

bool ProcFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(ScopedFd fd) : fd_(std::move(fd)) {}

  ErrorNumber Append(std::string_view data) override {
    std::size_t written = 0;
    ErrorNumber error = WriteAll(fd_.get(), data.data(), data.size(), &written);
    appended_ += written;
#if defined(SYNC_FILE_RANGE_WRITE)
    // Starting the disk's write-back as the file grows spares the final
    // sync most of its wait; it does not wait itself.
    if (appended_ - started_back_ >= kWriteBackStep) {
      ::sync_file_range(fd_.get(), static_cast<off_t>(started_back_),
                        static_cast<off_t>(appended_ - started_back_), SYNC_FILE_RANGE_WRITE);
      started_back_ = appended_;
    }
#endif
    return error;
  }

  ErrorNumber Truncate() override {
    if (RetryOnSignal([&] { return ::ftruncate(fd_.get(), 0); }) != 0) return errno;
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return errno;
    appended_ = started_back_ = 0;
    return 0;
  }

  ErrorNumber Sync() override {
    return RetryOnSignal([&] { return ::fsync(fd_.get()); }) == 0 ? 0 : errno;
  }

  // Through the lock's keeper once it is closed.
  ErrorNumber ReadAll(const ByteSink& sink) override {
    const int from = fd_.valid() ? fd_.get() : keeper_.get();
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
      ssize_t n = RetryOnSignal([&] { return ::pread(from, buffer.data(), buffer.size(), at); });
      if (n <= 0) return n < 0 ? errno : 0;
      if (ErrorNumber error = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        return error;
      }
      at += n;
    }
  }

  ErrorNumber Close() override {
    // A second descriptor keeps the lock while the first's close tells of
    // a late failure; without one to spare the close goes on all the same.
    if (locked_) keeper_ = ScopedFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    return fd_.Close();
  }

  // A write lock of the open file description: only a descriptor opened
  // for writing takes one, so a reader cannot hold it as it could a flock.
  // A descriptor opened only to read asks whether one is held.
  ErrorNumber Lock(bool wait) override {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      if (::fcntl(fd_.get(), F_OFD_GETLK, &range) != 0) return errno;
      return range.l_type == F_UNLCK ? 0 : EWOULDBLOCK;
    }
    if (RetryOnSignal(
            [&] { return ::fcntl(fd_.get(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range); }) != 0) {
      return errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
    }
    locked_ = true;
    return 0;
  }

  bool IsAt(const std::string& path) override {
    struct stat held, named;
    return ::fstat(fd_.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

  ErrorNumber LinkAt(const std::string& path) override {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
  }

  ErrorNumber CopyMetadataFrom(const std::string& path) override {
    return CopyMetadata(path, fd_.get());
  }

  ErrorNumber Owner(Ownership* ownership) override {
    struct stat info;
    if (::fstat(fd_.valid() ? fd_.get() : keeper_.get(), &info) != 0) return errno;
    ownership->regular = S_ISREG(info.st_mode);
    ownership->own = info.st_uid == ::geteuid();
    ownership->others_may_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    ownership->size = static_cast<std::uint64_t>(info.st_size);
    ownership->owner = UserName(info.st_uid);
    return 0;
  }

 private:
  static constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

  ScopedFd fd_;
  ScopedFd keeper_;  // holds the lock once Close let go of fd_
  bool locked_ = false;
  std::uint64_t appended_ = 0;
  std::uint64_t started_back_ = 0;  // bytes whose write-back was started
};

}  // namespace

ErrorNumber StatFile(const std::string& path, FileStatus* status) {
  FileStatus found;
  FollowOwnLinks(path, &found);
  const std::string folder = FolderOf(found.final_name);
  struct stat info;
  found.exists = (found.untrusted_link.empty() ? ::stat(found.final_name.c_str(), &info)
                                               : ::lstat(found.final_name.c_str(), &info)) == 0;
  if (!found.exists && errno != ENOENT) return errno;
  if (found.exists) {
    found.kind = S_ISREG(info.st_mode)   ? EntryKind::kRegularFile
                 : S_ISDIR(info.st_mode) ? EntryKind::kDirectory
                                         : EntryKind::kOther;
    found.several_names = info.st_nlink > 1;
    found.others_file = info.st_uid != ::geteuid();
    found.mount_point = IsMountPoint(found.final_name, info, folder);
  } else {
    struct stat parent;
    if (::stat(folder.c_str(), &parent) != 0) return errno;
  }
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  found.longest_name = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
  *status = std::move(found);
  return 0;
}

ErrorNumber OpenFile(const std::string& path, OpenMode mode, bool owner_only,
                     std::unique_ptr<File>* file) {
  const mode_t bits = owner_only ? 0600 : 0666;
  int fd = -1;
  switch (mode) {
    case OpenMode::kCreateNew:
      fd = OpenRetrying(path.c_str(), O_CREAT | O_EXCL | O_RDWR, bits);
      break;
    case OpenMode::kUnnamed:
      // Naming it takes /proc/self/fd.
      if (!ProcFdUsable()) return EOPNOTSUPP;
      fd = OpenRetrying(path.c_str(), O_TMPFILE | O_RDWR, bits);
      if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
      break;
    case OpenMode::kExisting:
      fd = OpenWaitingForLease(path.c_str(), O_WRONLY);
      break;
    case OpenMode::kOwnToRead:
      fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      break;
    case OpenMode::kOther:
      // For writing where it may be: where locks are byte ranges
      // underneath (NFS), an exclusive one needs it.
      fd = OpenRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0 && errno == EACCES)
        fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      break;
  }
  if (fd < 0) return errno;
  *file = std::make_unique<PosixFile>(ScopedFd(fd));
  return 0;
}

ErrorNumber RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Best effort: the file is in place already.
void SyncFolder(const std::string& folder) {
  ScopedFd fd(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.valid()) RetryOnSignal([&] { return ::fsync(fd.get()); });
}

ErrorNumber RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace quendral::os
