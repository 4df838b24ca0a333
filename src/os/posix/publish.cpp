// The primitives of publishing a page on POSIX systems (publish/ holds the
// policy): the new page's own file beside the page, unnamed where the file
// system can, else in a named slot that a later run finds by name; its
// renaming over the page; the page written in place under a lock.
#include "os/posix/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "os/path.h"
#include "os/posix/io.h"
#include "os/posix/stops.h"

namespace quendral::os {

namespace {

// Follows a chain of symlinks at `path` to the name that holds the file (or
// would, for a dangling link); the folders on the way are left as they are.
std::string FinalName(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return path;
    std::string next(target, static_cast<std::size_t>(n));
    if (next[0] != '/') next = std::string(FolderPartOf(path)) + next;
    path = std::move(next);
  }
  return path;
}

constexpr std::string_view kTemporaryMark = ".quendral-";
constexpr std::size_t kRandom = 6;
constexpr char kRandomDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// This host's name as it goes into a temporary name: letters, digits and
// dots, at most 32 of them.
const std::string& HostTag() {
  static const std::string tag = [] {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    std::string kept;
    for (const char* at = name; *at != '\0' && kept.size() < 32; ++at) {
      const char c = *at;
      const bool plain =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
      kept += plain ? c : '_';
    }
    return kept.empty() ? std::string("host") : kept;
  }();
  return tag;
}

// ".NAME.quendral-HOST-PID-XXXXXX" beside `target`: which host and process
// made it, so that a later run can tell one whose run ended from one a run
// elsewhere (another NFS client) is writing. NAME is cut so that the whole
// stays within the folder's longest name.
std::string TemporaryName(const std::string& target, const std::string& folder) {
  long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  std::size_t room = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
  const std::string owner = HostTag() + "-" + std::to_string(::getpid()) + "-";
  std::string base = std::string(BaseNameOf(target));
  std::size_t keep = room - 1 - kTemporaryMark.size() - owner.size() - kRandom;
  if (base.size() > keep) base.resize(keep);
  static unsigned long counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(::getpid()) << 20) ^ (++counter * 7919);
  std::string random;
  for (std::size_t i = 0; i < kRandom; ++i, mix /= 36) random += kRandomDigits[mix % 36];
  return (folder == "/" ? "/" : folder + "/") + "." + base + std::string(kTemporaryMark) + owner +
         random;
}

// Temporary names a run tries first: ".NAME.quendral-HOST-sN" for slot N,
// which a later run finds by name, without reading the folder (a page kept
// among a million files). Its maker holds a lock on it while it lives; one
// that nobody holds was left by a run that ended.
constexpr int kTemporarySlots = 8;

std::string SlotName(const std::string& target, const std::string& folder, int slot) {
  long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  std::size_t room = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
  const std::string owner = HostTag() + "-s" + std::to_string(slot);
  std::string base = std::string(BaseNameOf(target));
  std::size_t keep = room - 1 - kTemporaryMark.size() - owner.size();
  if (base.size() > keep) base.resize(keep);
  return (folder == "/" ? "/" : folder + "/") + "." + base + std::string(kTemporaryMark) + owner;
}

// Whether `fd` is still the file at `name`: no run removed or replaced the
// name since it was opened.
bool StillNamed(int fd, const std::string& name) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Removes the file at `name` when no run holds it: its maker ended. Held,
// missing, or not to be opened (another user's), it stays.
void RemoveIfAbandoned(const std::string& name) {
  // Opened for writing: where locks are byte ranges underneath (NFS), an
  // exclusive one needs it.
  ScopedFd fd(OpenRetrying(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return;
  if (RetryOnSignal([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) return;
  if (StillNamed(fd.get(), name)) ::unlink(name.c_str());
}

// Removes the slots of `target` that runs on this host left when they were
// killed.
void RemoveAbandonedSlots(const std::string& target, const std::string& folder) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    RemoveIfAbandoned(SlotName(target, folder, slot));
  }
}

// The process that made the temporary file `name` (a name in the page's
// folder) for the page `base`, when it is one of this host's; 0 otherwise.
pid_t MakerOnThisHost(std::string_view name, std::string_view base) {
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return 0;
  // NAME may have been cut: a beginning of the page's name.
  if (base.substr(0, mark - 1) != name.substr(1, mark - 1)) return 0;
  std::string_view owner = name.substr(mark + kTemporaryMark.size());
  const std::string host = HostTag() + "-";
  if (owner.size() < host.size() + 2 + kRandom || owner.substr(0, host.size()) != host) return 0;
  owner.remove_prefix(host.size());
  const std::size_t dash = owner.size() - kRandom - 1;
  if (owner[dash] != '-' || owner.find_first_not_of(kRandomDigits, dash + 1) != std::string::npos) {
    return 0;
  }
  pid_t pid = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (owner[i] < '0' || owner[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (owner[i] - '0');
  }
  return pid;
}

// Removes the temporary files of `target` that runs on this host left when
// they were killed: those whose process is gone.
void RemoveTemporariesOfEndedRuns(const std::string& target, const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  const std::string base = std::string(BaseNameOf(target));
  while (const dirent* entry = ::readdir(listing)) {
    const pid_t maker = MakerOnThisHost(entry->d_name, base);
    if (maker <= 0 || maker == ::getpid() || ::kill(maker, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

// The named temporary file of this run's page, removed by a stop.
RemovedOnStop g_removed_on_stop;

// Removes this run's temporary name. The stop's removal goes with it, as one
// step for a stop: between the two, a stop would remove a name that another
// run may have taken since.
void RemoveTemporary(std::string* name) {
  StopsDeferred stops;
  if (!name->empty()) ::unlink(name->c_str());
  name->clear();
  g_removed_on_stop.Disarm();
}

// Waits until no other run writes this page in place, then holds it for
// this one; the lock goes with the descriptor, and the kernel drops it when
// its holder ends, however it ends. A file system without locks writes all
// the same.
void LockWhole(int fd) {
#if defined(F_OFD_SETLKW)
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (RetryOnSignal([&] { return ::fcntl(fd, F_OFD_SETLKW, &whole); }) == 0) return;
#endif
  RetryOnSignal([&] { return ::flock(fd, LOCK_EX); });
}

bool ProcFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// A page bind-mounted on its name (a container's volume) cannot be renamed
// over; a rename across mounts fails too.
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
    bool kept = false;
    for (const std::string& other : theirs) kept = kept || other == name;
    // An ACL the folder's default gave the new file goes: the old page had none.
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
    if (size < 0) return false;
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Gives the new file what the old page had: owner, extended attributes
// (the ACL among them), permission bits, in that order, since a change of
// owner clears set-id bits and setting an ACL sets the group bits.
bool CarryOverMetadata(const struct stat& old, const std::string& target, int fd) {
  struct stat ours;
  if (::fstat(fd, &ours) != 0) return false;
  if ((ours.st_uid != old.st_uid || ours.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  return CopyAttributes(target, fd) && ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Flushes the folder, so that the page's new name survives a power cut.
// Best effort: the page is in place already.
void FlushFolder(const std::string& folder) {
  ScopedFd fd(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.valid()) RetryOnSignal([&] { return ::fsync(fd.get()); });
}

ErrorNumber FlushAndClose(ScopedFd& fd) {
  ErrorNumber error = RetryOnSignal([&] { return ::fsync(fd.get()); }) == 0 ? 0 : errno;
  ErrorNumber closed = fd.Close();
  return error != 0 ? error : closed;
}

// The one way a page is written in place: `page` (the page itself, open
// for writing) emptied and given its bytes by `write(fd)`, then flushed and
// closed. Other runs' in-place writes wait for this one; a stop that comes
// meanwhile ends the run once the page is whole.
ErrorNumber OverwriteWhole(ScopedFd page, const std::function<ErrorNumber(int fd)>& write) {
  LockWhole(page.get());
  StopsDeferred stops;
  if (RetryOnSignal([&] { return ::ftruncate(page.get(), 0); }) != 0) return errno;
  if (ErrorNumber error = write(page.get())) return error;
  return FlushAndClose(page);
}

// Makes a file with `make(name)` (0, or its error) under a temporary name
// beside `target`: the first free slot, where `fd`, the new file, is locked
// for the run's life; with every slot taken (many runs at once), a name of
// its own, and then the folder is read for what ended runs left under such
// names. Its name in `made`. A stop from just before it is made removes it.
ErrorNumber WithTemporaryName(const std::string& target, const std::string& folder, int fd,
                              const std::function<ErrorNumber(const std::string&)>& make,
                              std::string* made) {
  // Held before it has a name, so that no later run takes it for abandoned.
  if (fd >= 0) RetryOnSignal([&] { return ::flock(fd, LOCK_EX); });
  // `name(i)` for i from 0 while they exist: EEXIST when each did.
  auto first_free = [&](int count, const std::function<std::string(int)>& name) {
    for (int i = 0; i < count; ++i) {
      std::string tried = name(i);
      // Armed only once the name is this run's, and in the same step for a
      // stop: armed before, a stop would remove another run's file.
      StopsDeferred stops;
      const ErrorNumber error = make(tried);
      if (error == 0) {
        g_removed_on_stop.Arm(tried);
        *made = std::move(tried);
        return 0;
      }
      if (error != EEXIST) return error;
    }
    return EEXIST;
  };
  const ErrorNumber error =
      first_free(kTemporarySlots, [&](int slot) { return SlotName(target, folder, slot); });
  if (error != EEXIST) return error;
  RemoveTemporariesOfEndedRuns(target, folder);
  return first_free(100, [&](int) { return TemporaryName(target, folder); });
}

// A file of its own for the new page beside `target`: unnamed where the file
// system can (a killed run then leaves nothing), else under a temporary
// name. `mode` as for any new file: the umask and a default ACL apply.
struct NewFile {
  ScopedFd fd;
  std::string name;  // empty: unnamed
};

ErrorNumber CreateBeside(const std::string& target, const std::string& folder, mode_t mode,
                         NewFile* file) {
  if (ProcFdUsable()) {
    int fd = OpenRetrying(folder.c_str(), O_TMPFILE | O_WRONLY, mode);
    if (fd >= 0) {
      file->fd = ScopedFd(fd);
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  return WithTemporaryName(
      target, folder, -1,
      [&](const std::string& name) {
        file->fd = ScopedFd(OpenRetrying(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode));
        if (!file->fd.valid()) return errno;
        // Named before it is held: a run that took it for abandoned in
        // between has removed the name, and another is tried.
        RetryOnSignal([&] { return ::flock(file->fd.get(), LOCK_EX); });
        if (StillNamed(file->fd.get(), name)) return 0;
        file->fd.Close();
        return EEXIST;
      },
      &file->name);
}

// The new page's own file beside the page: named or unnamed (NewFile).
class PosixNewPageFile final : public NewPageFile {
 public:
  PosixNewPageFile(PageFacts facts, NewFile file)
      : facts_(std::move(facts)), folder_(FolderOf(facts_.target)), file_(std::move(file)) {}

  ~PosixNewPageFile() override {
    // Removed while still held: once let go, the name may be another run's.
    RemoveTemporary(&file_.name);
    file_.fd.Close();
  }

  ErrorNumber CarryOverMetadata() override {
    struct stat old;
    if (::stat(facts_.target.c_str(), &old) != 0) return errno;
    return quendral::os::CarryOverMetadata(old, facts_.target, file_.fd.get()) ? 0 : EPERM;
  }

  ErrorNumber Append(std::string_view data) override {
    std::size_t written = 0;
    ErrorNumber error = WriteAll(file_.fd.get(), data.data(), data.size(), &written);
    appended_ += written;
#if defined(SYNC_FILE_RANGE_WRITE)
    // Starting the disk's write-back as the page grows spares the final
    // flush most of its wait; it does not wait itself.
    if (appended_ - started_back_ >= kWriteBackStep) {
      ::sync_file_range(file_.fd.get(), static_cast<off_t>(started_back_),
                        static_cast<off_t>(appended_ - started_back_), SYNC_FILE_RANGE_WRITE);
      started_back_ = appended_;
    }
#endif
    return error;
  }

  ErrorNumber Flush() override {
    return RetryOnSignal([&] { return ::fsync(file_.fd.get()); }) == 0 ? 0 : errno;
  }

  ErrorNumber TakePageName() override {
    if (file_.name.empty()) {
      // An unnamed file takes the page's name at once where there is no
      // page yet; else a name beside it, which the rename moves over it.
      if (!facts_.exists && ::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, facts_.target.c_str(),
                                     AT_SYMLINK_FOLLOW) == 0) {
        return CloseAndFlushFolder();
      }
      if (!facts_.exists && errno != EEXIST) return errno;
      if (ErrorNumber error = LinkBeside()) return error;
    }
    // The close tells of a write that failed late (NFS); a second descriptor
    // keeps the lock that tells other runs this name is in use until it is
    // the page's. Without one to spare the run goes on all the same.
    keeper_ = ScopedFd(::fcntl(file_.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (ErrorNumber error = file_.fd.Close()) return error;
    if (ErrorNumber error = RenameOverThePage()) return error;
    FlushFolder(folder_);
    return 0;
  }

  ErrorNumber ReadBack(const ByteSink& sink) override {
    ScopedFd from(OpenRetrying(file_.name.empty() ? Self().c_str() : file_.name.c_str(), O_RDONLY));
    if (!from.valid()) return errno;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      ssize_t n = RetryOnSignal([&] { return ::read(from.get(), buffer.data(), buffer.size()); });
      if (n <= 0) return n < 0 ? errno : 0;
      if (ErrorNumber error = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        return error;
      }
    }
  }

 private:
  std::string Self() const { return "/proc/self/fd/" + std::to_string(file_.fd.get()); }

  // The temporary takes the page's name, and a stop no longer removes it, in
  // one step for a stop (see RemoveTemporary).
  ErrorNumber RenameOverThePage() {
    StopsDeferred stops;
    if (::rename(file_.name.c_str(), facts_.target.c_str()) != 0) return errno;
    file_.name.clear();
    g_removed_on_stop.Disarm();
    return 0;
  }

  ErrorNumber CloseAndFlushFolder() {
    if (ErrorNumber error = file_.fd.Close()) return error;
    FlushFolder(folder_);
    return 0;
  }

  ErrorNumber LinkBeside() {
    const std::string self = Self();
    return WithTemporaryName(
        facts_.target, folder_, file_.fd.get(),
        [&](const std::string& name) {
          return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                     ? 0
                     : errno;
        },
        &file_.name);
  }

  static constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

  const PageFacts facts_;
  const std::string folder_;
  NewFile file_;
  ScopedFd keeper_;  // holds the named file's lock while it is renamed
  std::uint64_t appended_ = 0;
  std::uint64_t started_back_ = 0;  // bytes whose write-back was started
};

// The page's own file, open for writing.
class PosixPageInPlace final : public PageInPlace {
 public:
  explicit PosixPageInPlace(ScopedFd fd) : fd_(std::move(fd)) {}

  ErrorNumber Overwrite(const std::function<ErrorNumber(const ByteSink& sink)>& fill) override {
    return OverwriteWhole(std::move(fd_), [&](int page) {
      return fill([page](std::string_view data) {
        std::size_t written = 0;
        return WriteAll(page, data.data(), data.size(), &written);
      });
    });
  }

 private:
  ScopedFd fd_;
};

}  // namespace

// Named temporaries begin with ".": hidden, as the folder shows them.
bool IsPublishingTemporary(std::string_view name) {
  return name.find(kTemporaryMark) != std::string_view::npos && !name.empty() && name[0] == '.';
}

ErrorNumber InspectPage(const std::string& path, PageFacts* facts) {
  PageFacts found;
  found.target = FinalName(path);
  struct stat old;
  found.exists = ::stat(found.target.c_str(), &old) == 0;
  if (!found.exists && errno != ENOENT) return errno;
  if (found.exists) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (!S_ISREG(old.st_mode)) return EINVAL;  // a FIFO, a socket, a device
    // The kernel's own check, ACLs and read-only mounts included; opening
    // the page for writing would tell watchers it was written.
    if (::faccessat(AT_FDCWD, found.target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    // Replacing would part the page from its other names, or cannot be done.
    found.must_stay = old.st_nlink > 1 || IsMountPoint(found.target, old, FolderOf(found.target));
  }
  *facts = std::move(found);
  return 0;
}

void RemoveAbandonedTemporaries(const PageFacts& facts) {
  RemoveAbandonedSlots(facts.target, FolderOf(facts.target));
}

ErrorNumber MakeFileBeside(const PageFacts& facts, std::unique_ptr<NewPageFile>* file) {
  NewFile made;
  ErrorNumber error =
      CreateBeside(facts.target, FolderOf(facts.target), facts.exists ? 0600 : 0666, &made);
  if (error != 0) return error;
  *file = std::make_unique<PosixNewPageFile>(facts, std::move(made));
  return 0;
}

ErrorNumber OpenPageInPlace(const PageFacts& facts, std::unique_ptr<PageInPlace>* page) {
  ScopedFd fd(OpenWaitingForLease(facts.target.c_str(), O_WRONLY));
  if (!fd.valid()) return errno;
  *page = std::make_unique<PosixPageInPlace>(std::move(fd));
  return 0;
}

// Errors of making or renaming a file beside the page that the page itself
// being written in place overcomes: a folder the user may not write, a
// read-only folder around a page mounted writable, a page that is a mount
// point. A full disk is not among them: it must not cost the old page.
bool InPlaceOvercomes(ErrorNumber error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EXDEV || error == EBUSY;
}

}  // namespace quendral::os
