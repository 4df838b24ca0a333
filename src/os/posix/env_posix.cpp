// The Env of POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "os/file_reader.h"
#include "os/os.h"
#include "os/path.h"
#include "os/posix/date_format.h"
#include "os/posix/digest.h"
#include "os/posix/files.h"
#include "os/posix/io.h"
#include "os/posix/local_date.h"
#include "os/posix/stops.h"

namespace quendral::os {

namespace {

std::vector<std::string> g_arguments;

double ClockSeconds(clockid_t clock) {
  timespec used{};
  if (::clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// A pthread with a stack of kThreadStack, joined when destroyed.
class PosixThread : public Thread {
 public:
  explicit PosixThread(std::function<void()> work) : work_(std::move(work)) {}
  ~PosixThread() override {
    if (started_) ::pthread_join(thread_, nullptr);
  }
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  ErrorNumber Start() {
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes)) return error;
    std::size_t stack = std::max<std::size_t>(kThreadStack, PTHREAD_STACK_MIN);
    int error = ::pthread_attr_setstacksize(&attributes, stack);
    if (error == 0) {
      // Started with the stops blocked, which it keeps: they reach the main
      // thread, which may hold them while it writes the page.
      StopsDeferred stops;
      error = ::pthread_create(&thread_, &attributes, &PosixThread::Run, this);
    }
    ::pthread_attr_destroy(&attributes);
    started_ = error == 0;
    return error;
  }

 private:
  static void* Run(void* self) {
    static_cast<PosixThread*>(self)->work_();
    return nullptr;
  }

  std::function<void()> work_;
  pthread_t thread_{};
  bool started_ = false;
};
bool g_stdout_closed = false;  // standard output was not open at start-up

// The processors the process may run on; 0 when the system cannot tell.
unsigned AffinityProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 0));
}
// Threads reading one large file at once, at most: more read a large
// filespec slower again (bench/README.md).
constexpr unsigned kMaxReaders = 8;

// Calls `read(into, chunk, done)` until `count` bytes came or it gave 0
// (the file's end), retrying where a signal interrupted it.
template <typename Read>
ErrorNumber ReadWith(char* buffer, std::size_t count, std::size_t* delivered, Read read) {
  *delivered = 0;
  while (*delivered < count) {
    std::size_t chunk = count - *delivered;
    if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
    const ssize_t n = RetryOnSignal([&] { return read(buffer + *delivered, chunk, *delivered); });
    if (n < 0) return errno;
    if (n == 0) break;
    *delivered += static_cast<std::size_t>(n);
  }
  return 0;
}

// Reads from `fd` until `count` bytes came or the file ended (for a pipe:
// its writers closed it).
ErrorNumber ReadFrom(std::intptr_t fd, char* buffer, std::size_t count, std::size_t* delivered) {
  return ReadWith(buffer, count, delivered, [fd](char* into, std::size_t chunk, std::size_t) {
    return ::read(static_cast<int>(fd), into, chunk);
  });
}

ErrorNumber ReadFromOffset(std::intptr_t fd, std::uint64_t offset, char* buffer, std::size_t count,
                           std::size_t* delivered) {
  return ReadWith(
      buffer, count, delivered, [fd, offset](char* into, std::size_t chunk, std::size_t done) {
        return ::pread(static_cast<int>(fd), into, chunk, static_cast<off_t>(offset + done));
      });
}

// Errors of a lookup that mean "no such entry".
bool MeansNoEntry(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

// A lookup that failed with `error`: no such entry is success with found
// false; any other failure is its error.
ErrorNumber NoEntryOr(int error, EntryInfo* entry) {
  if (!MeansNoEntry(error)) return error;
  *entry = EntryInfo();
  return 0;
}

// A found entry's facts.
EntryInfo FoundEntry(mode_t mode, std::uint64_t size, time_t last_write, long nanoseconds) {
  EntryInfo entry;
  entry.last_write_ns = static_cast<std::int64_t>(last_write) * 1000000000 + nanoseconds;
  entry.found = true;
  entry.kind = S_ISREG(mode)   ? EntryKind::kRegularFile
               : S_ISDIR(mode) ? EntryKind::kDirectory
                               : EntryKind::kOther;
  entry.size = size;
  entry.last_write = LocalDate(last_write);
  return entry;
}

// Decodes one character of `text` at `*at` under the current locale; a byte
// that starts no valid character stands for itself.
std::wint_t NextCharacter(std::string_view text, std::size_t* at, std::mbstate_t* state) {
  wchar_t wide;
  std::size_t length = std::mbrtowc(&wide, text.data() + *at, text.size() - *at, state);
  if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
    *state = std::mbstate_t{};
    return static_cast<unsigned char>(text[(*at)++]) | 0x80000000u;
  }
  *at += length == 0 ? 1 : length;
  return static_cast<std::wint_t>(wide);
}

std::wint_t FoldCase(std::wint_t c) {
  if (c & 0x80000000u) return std::tolower(static_cast<int>(c & 0xFF)) | 0x80000000u;
  return std::towlower(c);
}

// The program's own file: Linux tells its path; elsewhere the name it was
// run by, without a folder that may not be where it is.
std::string OwnExecutable() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return g_arguments.empty() ? std::string() : std::string(BaseNameOf(g_arguments[0]));
}

// Names of a folder in batches of about this many bytes: large enough that
// a batch costs little to hand over, small enough that work on it starts
// early.
constexpr std::size_t kListingBatch = std::size_t{1} << 20;

// Whether the folder entry `name` of type `type` (a dirent's d_type) is a
// regular file or a symlink to one that `links` gives. The type the folder
// records spares a lookup for all but links and file systems that record
// none; whose a link is costs a link one lookup more.
bool IsListedFile(int folder, const char* name, unsigned char type, ListedLinks links) {
  if (type == DT_REG) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat link {};
  if (links != ListedLinks::kAll || type == DT_UNKNOWN) {
    if (::fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(link.st_mode)) return true;
    if (!S_ISLNK(link.st_mode) || links == ListedLinks::kNone) return false;
  }
  struct stat info;
  return ::fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode) &&
         (links == ListedLinks::kAll || info.st_uid == link.st_uid);
}

#if defined(__linux__)
// Linux only: getdents64 with a buffer of kListingBatch, a third faster
// than readdir's 32 KiB on a folder of a million files.
ErrorNumber ListFolder(int folder, ListedLinks links,
                       const std::function<void(std::string_view)>& batch) {
  struct LinuxDirent {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
  };
  std::vector<char> buffer(kListingBatch);
  std::string names;
  for (;;) {
    const long got = RetryOnSignal(
        [&] { return ::syscall(SYS_getdents64, folder, buffer.data(), buffer.size()); });
    if (got < 0) return errno;
    if (got == 0) return 0;
    names.clear();
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer.data() + at);
      at += entry->d_reclen;
      if (!IsListedFile(folder, entry->d_name, entry->d_type, links)) continue;
      names.append(entry->d_name);
      names.push_back('\0');
    }
    if (!names.empty()) batch(names);
  }
}
#else
ErrorNumber ListFolder(int folder, ListedLinks links,
                       const std::function<void(std::string_view)>& batch) {
  DIR* listing = ::fdopendir(::dup(folder));
  if (listing == nullptr) return errno;
  std::string names;
  ErrorNumber error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (!IsListedFile(::dirfd(listing), entry->d_name, entry->d_type, links)) continue;
    names.append(entry->d_name);
    names.push_back('\0');
    if (names.size() >= kListingBatch) {
      batch(names);
      names.clear();
    }
  }
  ::closedir(listing);
  if (!names.empty()) batch(names);
  return error;
}
#endif

// CheckAccess for kWrite.
ErrorNumber CheckWritable(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;  // a FIFO, a socket, a device
  // The kernel's own check, ACLs and read-only mounts included.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

class PosixEnv final : public Env {
 public:
  // A listed name is the bytes of a path already; which file it is comes
  // with every lookup.
  ErrorNumber LookUp(const std::string& path, std::size_t, Ask ask, EntryInfo* entry) override {
#if defined(AT_STATX_DONT_SYNC)
    if (ask == Ask::kKind) {
      // The walk's search check on a folder fetches its attributes where
      // they expired; its "." then needs no second fetch (NFS, FUSE).
      struct statx info;
      if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &info) == 0) {
        *entry = FoundEntry(info.stx_mode, info.stx_size,
                            static_cast<time_t>(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec);
        return 0;
      }
      if (errno != ENOSYS) return NoEntryOr(errno, entry);
    }
#else
    (void)ask;
#endif
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return NoEntryOr(errno, entry);
    *entry = FoundEntry(info.st_mode, static_cast<std::uint64_t>(info.st_size), info.st_mtime,
                        info.st_mtim.tv_nsec);
    entry->device = static_cast<std::uint64_t>(info.st_dev);
    entry->inode = static_cast<std::uint64_t>(info.st_ino);
    entry->change_ns =
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return 0;
  }

  ErrorNumber ReadWholeFile(const std::string& path, ByteBuffer* text) override {
    // POSIX has no share modes: other processes' access is not restricted.
    ScopedFd fd(OpenRetrying(path.c_str(), O_RDONLY));
    if (!fd.valid()) return errno;
    struct stat info;
    ErrorNumber error = 0;
    if (::fstat(fd.get(), &info) != 0) {
      error = errno;
    } else if (S_ISDIR(info.st_mode)) {
      error = EISDIR;  // open() succeeds on a directory; a line file never is one
    } else {
      FileReader reader;
      reader.handle = fd.get();
      reader.read = ReadFrom;
      reader.read_at = ReadFromOffset;
      reader.threads = [this] { return std::min(ProcessorCount(), kMaxReaders); };
      reader.start_thread = [this](std::function<void()> work, std::unique_ptr<Thread>* thread) {
        return StartThread(std::move(work), ThreadUse::kGeneral, thread);
      };
      error = FillBuffer(*text, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                         reader);
    }
    return error;
  }

  ErrorNumber CheckAccess(const std::string& path, Access access, std::size_t) override {
    if (access == Access::kWrite) return CheckWritable(path);
    // The lookup just before has ruled out a directory; a second check here
    // would cost every listed file one more system call.
    ScopedFd fd(OpenWaitingForLease(path.c_str(), O_RDONLY));
    if (!fd.valid()) return errno;
    return fd.Close();
  }

  ErrorNumber ListFiles(const std::string& folder, ListedLinks links,
                        const std::function<void(std::string_view names)>& batch) override {
    ScopedFd fd(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return errno;
    return ListFolder(fd.get(), links, batch);
  }

  std::string NameKey(std::string_view name, bool) override { return std::string(name); }

  ErrorNumber DigestFile(const std::string& path, std::size_t, Sha256* digest, FileStamp* opened,
                         FileStamp* read) override {
    return os::DigestFile(path, digest, opened, read);
  }
  ErrorNumber StatFile(const std::string& path, FileStatus* status) override {
    return os::StatFile(path, status);
  }
  ErrorNumber OpenFile(const std::string& path, OpenMode mode, bool owner_only,
                       std::unique_ptr<File>* file) override {
    return os::OpenFile(path, mode, owner_only, file);
  }
  ErrorNumber RenameFile(const std::string& from, const std::string& to) override {
    return os::RenameFile(from, to);
  }
  ErrorNumber RemoveFile(const std::string& path) override { return os::RemoveFile(path); }
  void SyncFolder(const std::string& folder) override { os::SyncFolder(folder); }
  // A rename replaces in one step, and a removal takes the name it was
  // given: no turns are needed.
  // Renames and removals cannot spoil each other here: no turn_key asks.
  ErrorNumber TakeTurn(const std::string&, double, std::unique_ptr<Held>* turn) override {
    *turn = std::make_unique<Held>();
    return 0;
  }
  std::unique_ptr<HeldStops> DeferStops() override {
    struct Deferred final : HeldStops {
      void MarkForStop(const std::string& path, bool removed) override {
        os::RemoveOnStop(path, removed);
      }
      StopsDeferred stops;
    };
    return std::make_unique<Deferred>();
  }
  RunIdentity Identity() override {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return RunIdentity{host, static_cast<unsigned long>(::getpid())};
  }

  ErrorNumber OpenStandardOutput(bool* is_terminal) override {
    if (g_stdout_closed) return EBADF;
    *is_terminal = ::isatty(STDOUT_FILENO) == 1;
    return 0;
  }

  ErrorNumber WriteStandard(Stream stream, const char* data, std::size_t count,
                            std::size_t* written) override {
    *written = 0;
    if (stream == Stream::kError) return WriteAll(STDERR_FILENO, data, count, written);
    // Descriptor 1 then holds /dev/null (see InitProcess), never our output.
    if (g_stdout_closed) return EBADF;
    return WriteAll(STDOUT_FILENO, data, count, written);
  }

  std::string CurrentFolder() override {
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string();
  }

  std::string DescribeError(ErrorNumber error) override {
    char text[256];
    return ::strerror_r(error, text, sizeof text);  // the GNU form gives the text
  }

  RawLocale ReadLocale() override {
    static constexpr nl_item kMonths[12] = {ABMON_1, ABMON_2,  ABMON_3,  ABMON_4,
                                            ABMON_5, ABMON_6,  ABMON_7,  ABMON_8,
                                            ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    RawLocale locale;
    locale.date_separator = DateSeparatorFromFormat(::nl_langinfo(D_FMT));
    for (int i = 0; i < 12; ++i) locale.month_abbreviations[i] = ::nl_langinfo(kMonths[i]);
    return locale;
  }

  bool KeysEqualIgnoringCase(std::string_view a, std::string_view b) override {
    std::size_t i = 0, j = 0;
    std::mbstate_t state_a{}, state_b{};
    while (i < a.size() && j < b.size()) {
      if (FoldCase(NextCharacter(a, &i, &state_a)) != FoldCase(NextCharacter(b, &j, &state_b))) {
        return false;
      }
    }
    return i == a.size() && j == b.size();
  }

  unsigned ProcessorCount() override { return std::max(AffinityProcessors(), 1u); }

  double Seconds(Clock clock) override {
    switch (clock) {
      case Clock::kProcess:
        return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
      case Clock::kThread:
        return ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
      case Clock::kUtc:
        return ClockSeconds(CLOCK_REALTIME);
      default:
        return ClockSeconds(CLOCK_MONOTONIC);
    }
  }

  void Sleep(double seconds) override {
    timespec left{
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  bool HasSpareFileHandles(std::size_t count) override {
    // Taken and given back: only the limit of the moment tells.
    std::vector<int> taken;
    while (taken.size() < count) {
      int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
      if (fd < 0 && errno == EBADF) fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) break;
      taken.push_back(fd);
    }
    const bool spare = taken.size() == count;
    for (int fd : taken) ::close(fd);
    return spare;
  }

  ErrorNumber StartThread(std::function<void()> work, ThreadUse use,
                          std::unique_ptr<Thread>* thread) override {
    if (use == ThreadUse::kMeasuring) {
      work = [work = std::move(work)] {
        PrepareMeasuring();
        work();
      };
    }
    auto started = std::make_unique<PosixThread>(std::move(work));
    if (ErrorNumber error = started->Start()) return error;
    *thread = std::move(started);
    return 0;
  }

  std::vector<std::string> CommandLineWords() override { return g_arguments; }

  CodeLocation LocateCode(const void* address) override {
    CodeLocation location;
    Dl_info info{};
    if (address != nullptr && ::dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
      location.offset = reinterpret_cast<std::uintptr_t>(address) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      // The main program's entry carries no usable name.
      Dl_info own{};
      bool in_program = ::dladdr(reinterpret_cast<const void*>(&OwnExecutable), &own) != 0 &&
                        own.dli_fbase == info.dli_fbase;
      if (!in_program && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
        location.module_file = info.dli_fname;
        return location;
      }
    }
    location.module_file = OwnExecutable();
    return location;
  }

  ErrorCause ClassifyError(ErrorNumber error) override {
    switch (error) {
      case ENOENT:
        return ErrorCause::kFileNotFound;
      case ENOTDIR:
        return ErrorCause::kInvalidFilename;
      case EMFILE:
      case ENFILE:
        return ErrorCause::kTooManyOpenFiles;
      case EACCES:
      case EPERM:
        return ErrorCause::kAccessDenied;
      case EEXIST:
        return ErrorCause::kExists;
      case EOPNOTSUPP:
        return ErrorCause::kNotSupported;
      case EWOULDBLOCK:  // a lock another holds
        return ErrorCause::kInUse;
      case ELOOP:
        return ErrorCause::kLink;
      case EROFS:
      case EXDEV:
      case EBUSY:
        return ErrorCause::kCannotReplace;
      default:
        return ErrorCause::kOther;
    }
  }
};

}  // namespace

Env& PlatformEnv() {
  static PosixEnv env;
  return env;
}

void InitProcess(int argc, char** argv) {
  // A standard descriptor that is closed is filled with /dev/null, so that
  // no file of the program's own can ever take its number.
  g_stdout_closed = ::fcntl(STDOUT_FILENO, F_GETFD) < 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
      int null = OpenRetrying("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
  g_arguments.assign(argv, argv + (argc > 0 ? argc : 0));
  std::setlocale(LC_ALL, "");
#ifdef __GLIBC__
  // glibc makes each new thread an arena of its own as it first allocates,
  // up to eight a processor. Each is mapped while the process's memory lock
  // is held, and on a network share dozens of workers start at once and
  // mostly wait (bench/README.md): one arena a processor, and the main
  // thread's and the listing's, serve them as well.
  if (const unsigned processors = AffinityProcessors()) {
    ::mallopt(M_ARENA_MAX, static_cast<int>(processors) + 2);
  }
#endif
  // A closed pipe, or a file past its size limit, must come back as a failed
  // write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace quendral::os
