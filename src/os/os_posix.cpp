// The Env of POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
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

int Fd(const File& file) { return static_cast<int>(file.Native()); }

CalendarDate LocalDate(std::time_t time) {
  std::tm parts{};
  // localtime_r applies the offset in force at the file's own time.
  if (localtime_r(&time, &parts) == nullptr && gmtime_r(&time, &parts) == nullptr) {
    return CalendarDate{1970, 1, 1};
  }
  return CalendarDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

int OpenReadOnly(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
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
  // open() succeeds on a directory for reading; a line file never is one.
  ErrorNumber OpenExistingFile(const std::string& path, File* file) {
    int fd = OpenReadOnly(path);
    if (fd < 0) return errno;
    File opened(this, fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    *file = std::move(opened);
    return 0;
  }

  EntryInfo LookUp(const std::string& path) override {
    EntryInfo entry;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return entry;
    entry.found = true;
    entry.is_directory = S_ISDIR(info.st_mode);
    entry.last_write = LocalDate(info.st_mtime);
    return entry;
  }

  ErrorNumber OpenForLoading(const std::string& path, File* file) override {
    // POSIX has no share modes: other processes' access is not restricted.
    return OpenExistingFile(path, file);
  }

  ErrorNumber OpenForMeasuring(const std::string& path, File* file) override {
    // The lookup just before has ruled out a directory; a second check here
    // would cost every listed file one more system call.
    int fd = OpenReadOnly(path);
    if (fd < 0) return errno;
    *file = File(this, fd);
    return 0;
  }

  ErrorNumber CreateForSaving(const std::string& path, File* file) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    *file = File(this, fd);
    return 0;
  }

  ErrorNumber FileSize(const File& file, std::uint64_t* size) override {
    struct stat info;
    if (::fstat(Fd(file), &info) != 0) return errno;
    *size = static_cast<std::uint64_t>(info.st_size);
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

  ErrorNumber WriteStandardOutput(const char* data, std::size_t count,
                                  std::size_t* written) override {
    return WriteAll(STDOUT_FILENO, data, count, written);
  }

  bool StandardOutputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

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
};

}  // namespace

Env& PlatformEnv() {
  static PosixEnv env;
  return env;
}

void InitProcess(int argc, char** argv) {
  g_arguments.assign(argv, argv + (argc > 0 ? argc : 0));
  std::setlocale(LC_ALL, "");
  // A closed pipe on standard output must come back as a failed write.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quendral::os
