// The Env of POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>

#include "os/date_format.h"
#include "os/os.h"

namespace quendral::os {

namespace {

std::vector<std::string> g_arguments;
bool g_stdout_closed = false;  // standard output was not open at start-up
mode_t g_umask = 022;          // read once at start-up

int Fd(const File& file) { return static_cast<int>(file.Native()); }

CalendarDate LocalDateOf(const std::tm& parts) {
  return CalendarDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

// localtime_r applies the offset in force at the file's own time. Its lock
// is shared by all threads, yet a cache of local days beside it gained
// nothing measurable (bench/README.md).
CalendarDate LocalDate(std::time_t time) {
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr && gmtime_r(&time, &parts) == nullptr) {
    return CalendarDate{1970, 1, 1};
  }
  return LocalDateOf(parts);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_NONBLOCK makes the open of a FIFO return at once; reads then block again,
// so a pipe is read to its end.
int OpenReadOnlyWithoutBlocking(const std::string& path, bool block_on_reads) {
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd >= 0 && block_on_reads) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// Errors of a lookup that mean "no such entry".
bool MeansNoEntry(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symlinks at `path` to the name that holds the file (or
// would, for a dangling link); the folders on the way are left as they are.
std::string FinalName(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return path;
    std::string next(target, static_cast<std::size_t>(n));
    if (next[0] != '/') {
      std::size_t slash = path.find_last_of('/');
      next = slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
    }
    path = std::move(next);
  }
  return path;
}

// Makes a new, empty file beside `target` for the page to be written to.
int CreateTemporaryBeside(const std::string& target, std::string* temporary) {
  std::string folder = FolderOf(target);
  std::size_t slash = target.find_last_of('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string name = (folder == "/" ? "/" : folder + "/") + "." + base + ".quendral-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) *temporary = std::move(name);
  return fd;
}

ErrorNumber WriteAll(int fd, const char* data, std::size_t count, std::size_t* written) {
  *written = 0;
  while (*written < count) {
    std::size_t chunk = count - *written;
    if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
    ssize_t n = ::write(fd, data + *written, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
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

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

std::string OwnExecutableName() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    return BaseName(path);
  }
  return g_arguments.empty() ? std::string() : BaseName(g_arguments[0].c_str());
}

class PosixEnv final : public Env {
 public:
  ErrorNumber LookUp(const std::string& path, EntryInfo* entry) override {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      if (!MeansNoEntry(errno)) return errno;
      *entry = EntryInfo();
      return 0;
    }
    entry->found = true;
    entry->kind = S_ISREG(info.st_mode)   ? EntryKind::kRegularFile
                  : S_ISDIR(info.st_mode) ? EntryKind::kDirectory
                                          : EntryKind::kOther;
    entry->size = static_cast<std::uint64_t>(info.st_size);
    entry->last_write = LocalDate(info.st_mtime);
    return 0;
  }

  ErrorNumber OpenForLoading(const std::string& path, File* file) override {
    // POSIX has no share modes: other processes' access is not restricted.
    int fd = OpenReadOnlyWithoutBlocking(path, /*block_on_reads=*/true);
    if (fd < 0) return errno;
    File opened(this, fd);
    // open() succeeds on a directory for reading; a line file never is one.
    struct stat info;
    if (::fstat(fd, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    *file = std::move(opened);
    return 0;
  }

  ErrorNumber OpenForMeasuring(const std::string& path, File* file) override {
    // The lookup just before has ruled out a directory; a second check here
    // would cost every listed file one more system call.
    int fd = OpenReadOnlyWithoutBlocking(path, /*block_on_reads=*/false);
    if (fd < 0) return errno;
    *file = File(this, fd);
    return 0;
  }

  ErrorNumber CreateForSaving(const std::string& path, File* file) override {
    std::string target = FinalName(path);
    struct stat old;
    if (::stat(target.c_str(), &old) != 0) {
      if (errno != ENOENT) return errno;
      // A new page: the folder must exist; its mode is 0666 less the umask.
      std::string temporary;
      int fd = CreateTemporaryBeside(target, &temporary);
      if (fd < 0) return errno;
      File created(this, fd, temporary, target);
      if (::fchmod(fd, 0666 & ~g_umask) != 0) return errno;
      *file = std::move(created);
      return 0;
    }
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (!S_ISREG(old.st_mode)) return EINVAL;  // a FIFO, a socket, a device
    // Opening it for writing proves that the user may write it.
    int in_place = OpenRetrying(target.c_str(), O_WRONLY | O_NONBLOCK);
    if (in_place < 0) return errno;
    File page(this, in_place);
    if (old.st_nlink == 1) {
      std::string temporary;
      int fd = CreateTemporaryBeside(target, &temporary);
      // Only a folder the user may not write sends the page back to being
      // written in place; a full disk must not cost the old page.
      if (fd < 0 && errno != EACCES && errno != EPERM) return errno;
      if (fd >= 0) {
        File created(this, fd, temporary, target);
        bool keeps_owner = (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) ||
                           ::fchown(fd, old.st_uid, old.st_gid) == 0;
        if (keeps_owner && ::fchmod(fd, old.st_mode & 07777) == 0) {
          *file = std::move(created);
          return 0;
        }
      }
    }
    // Written in place, as a file that cannot be replaced must be.
    if (::ftruncate(in_place, 0) != 0) return errno;
    *file = std::move(page);
    return 0;
  }

  ErrorNumber CommitSaved(File* file) override {
    if (file->Temporary().empty()) return file->Close();
    // The bytes reach the disk before the name does, so that a crash after
    // the rename cannot leave an empty page.
    if (::fsync(Fd(*file)) != 0) {
      ErrorNumber error = errno;
      file->Close();
      return error;
    }
    std::string target = file->Replaces();
    std::string temporary;
    if (ErrorNumber closing = CloseForCommit(file, &temporary)) {
      ::unlink(temporary.c_str());
      return closing;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      ErrorNumber error = errno;
      ::unlink(temporary.c_str());
      return error;
    }
    return 0;
  }

  void ReserveRoom(const File& file, std::uint64_t size) override {
    // Measured on ext4: 440 MB into a new file, written and flushed, took
    // 1.9 to 3.3 s without this and 1.0 to 1.2 s with it.
    if (size > 0) ::fallocate(Fd(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  }

  ErrorNumber QueryFile(const File& file, FileStatus* status) override {
    struct stat info;
    if (::fstat(Fd(file), &info) != 0) return errno;
    status->size = static_cast<std::uint64_t>(info.st_size);
    status->is_regular = S_ISREG(info.st_mode);
    return 0;
  }

  ErrorNumber Read(const File& file, char* buffer, std::size_t count,
                   std::size_t* delivered) override {
    *delivered = 0;
    while (*delivered < count) {
      std::size_t chunk = count - *delivered;
      if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
      ssize_t n = ::read(Fd(file), buffer + *delivered, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      *delivered += static_cast<std::size_t>(n);
    }
    return 0;
  }

  ErrorNumber Write(const File& file, const char* data, std::size_t count,
                    std::size_t* written) override {
    return WriteAll(Fd(file), data, count, written);
  }

  ErrorNumber OpenStandardOutput(bool* is_terminal) override {
    if (g_stdout_closed) return EBADF;
    *is_terminal = ::isatty(STDOUT_FILENO) == 1;
    return 0;
  }

  ErrorNumber WriteStandardOutput(const char* data, std::size_t count,
                                  std::size_t* written) override {
    *written = 0;
    // Descriptor 1 then holds /dev/null (see InitProcess), never our output.
    if (g_stdout_closed) return EBADF;
    return WriteAll(STDOUT_FILENO, data, count, written);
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

  unsigned ProcessorCount() override {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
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
      bool in_program = ::dladdr(reinterpret_cast<const void*>(&OwnExecutableName), &own) != 0 &&
                        own.dli_fbase == info.dli_fbase;
      if (!in_program && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
        location.module_file_name = BaseName(info.dli_fname);
        return location;
      }
    }
    location.module_file_name = OwnExecutableName();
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
      default:
        return ErrorCause::kOther;
    }
  }

 protected:
  ErrorNumber CloseFile(std::intptr_t native) override {
    // Linux releases the descriptor even when close() fails: never retried.
    return ::close(static_cast<int>(native)) == 0 ? 0 : errno;
  }

  void RemoveTemporary(const std::string& temporary) override { ::unlink(temporary.c_str()); }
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
  g_umask = ::umask(0);
  ::umask(g_umask);
  // A closed pipe, or a file past its size limit, must come back as a failed
  // write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace quendral::os
