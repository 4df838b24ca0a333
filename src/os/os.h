// os: the one seam between Quendral and the operating system.
//
// Everything the program asks of the OS goes through Env: plain results and
// error numbers, no exceptions, no knowledge of the program's error kinds.
// os_posix.cpp and os_windows.cpp implement it; tests install their own Env
// with SetEnv() to inject faults.
//
// Conventions of every call below:
// - An ErrorNumber of 0 is success; anything else is the platform's own error
//   number (errno on POSIX, GetLastError() on Windows), which ClassifyError
//   sorts into the causes the program names.
// - Paths are byte strings used exactly as given: not trimmed, not expanded,
//   no wildcards; a relative path resolves against the current directory.
// - On failure an out-parameter is left as it was unless the call says
//   otherwise.
#ifndef QUENDRAL_OS_OS_H_
#define QUENDRAL_OS_OS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendral::os {

using ErrorNumber = int;

// The causes the program tells apart in its messages.
enum class ErrorCause {
  kFileNotFound,
  kInvalidFilename,
  kTooManyOpenFiles,
  kAccessDenied,
  kOther,
};

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// What a directory lookup tells without opening the file.
struct EntryInfo {
  bool found = false;
  bool is_directory = false;
  CalendarDate last_write;  // local calendar date; valid when found
};

// Locale values as the OS gives them, before any fallback is applied.
struct RawLocale {
  std::optional<std::string> date_separator;        // nullopt: none given
  std::array<std::string, 12> month_abbreviations;  // empty: none given
};

struct CodeLocation {
  std::string module_file_name;  // without its directory
  std::uintptr_t offset = 0;     // from the module's load address
};

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

class Env;

// An open file, owned: move-only, and closed when it is destroyed, so that
// every path closes it, failures included. Where a failed close must be
// reported (after writing, after measuring), call Close() and look at its
// answer; the destructor ignores it.
class File {
 public:
  File() = default;
  File(Env* env, std::intptr_t native) : env_(env), native_(native) {}
  File(File&& other) noexcept { Swap(other); }
  File& operator=(File&& other) noexcept {
    File(std::move(other)).Swap(*this);
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool IsOpen() const { return env_ != nullptr; }
  // The fd on POSIX, the HANDLE on Windows; meaningful while open.
  std::intptr_t Native() const { return native_; }

  // Closes the file and returns the close's error number. The file counts as
  // closed afterwards whatever the answer; closing a closed file returns 0.
  ErrorNumber Close();

 private:
  void Swap(File& other) noexcept {
    std::swap(env_, other.env_);
    std::swap(native_, other.native_);
  }

  Env* env_ = nullptr;  // nullptr: not open
  std::intptr_t native_ = -1;
};

class Env {
 public:
  virtual ~Env() = default;

  // Looks `path` up without opening it; a symlink counts as its target.
  // Returns found = false when there is no such entry or the lookup fails.
  virtual EntryInfo LookUp(const std::string& path) = 0;

  // Opens an existing file for reading whole; never creates one. Fails on a
  // missing path and on a directory. Windows shares read access only.
  virtual ErrorNumber OpenForLoading(const std::string& path, File* file) = 0;
  // Opens an existing file read-only to take its size; never creates one.
  // The caller has looked the path up and found no directory there; a
  // directory reached anyway (the entry changed in between) either fails
  // here or measures as the OS reports it. Windows shares reading and writing.
  virtual ErrorNumber OpenForMeasuring(const std::string& path, File* file) = 0;
  // Creates `path`, or truncates the file there, for writing; no folder is
  // made. Fails on a directory, in a missing folder and on a file the user
  // may not write. Windows shares it with no other process.
  virtual ErrorNumber CreateForSaving(const std::string& path, File* file) = 0;

  // The size in bytes of an open file.
  virtual ErrorNumber FileSize(const File& file, std::uint64_t* size) = 0;
  // Reads from the current position until `count` bytes arrived or the file
  // ended; `*delivered` says how many came, also when an error ends the read.
  virtual ErrorNumber Read(const File& file, char* buffer, std::size_t count,
                           std::size_t* delivered) = 0;
  // Writes until `count` bytes went out or a write failed; `*written` says
  // how many went out in either case.
  virtual ErrorNumber Write(const File& file, const char* data, std::size_t count,
                            std::size_t* written) = 0;

  // Writes to standard output like Write; fails when it is not open.
  virtual ErrorNumber WriteStandardOutput(const char* data, std::size_t count,
                                          std::size_t* written) = 0;
  // True when standard output is a terminal (a console on Windows).
  virtual bool StandardOutputIsTerminal() = 0;

  // The date separator and month names of the user's locale, as the OS gives
  // them (no fallbacks applied).
  virtual RawLocale ReadLocale() = 0;
  // Whole-string comparison ignoring letter case under the user's locale.
  virtual bool KeysEqualIgnoringCase(std::string_view a, std::string_view b) = 0;

  // The command line's words, the program's own name first; empty words kept.
  virtual std::vector<std::string> CommandLineWords() = 0;

  // The module holding `address` and the offset in it. An address outside
  // every module, or nullptr, is named as the program's own file at offset 0.
  virtual CodeLocation LocateCode(const void* address) = 0;
  // Which of the program's causes an error number of this platform is.
  virtual ErrorCause ClassifyError(ErrorNumber error) = 0;

 protected:
  friend class File;
  // Releases a handle that an Open or Create call above gave out; only File
  // calls it, exactly once per handle.
  virtual ErrorNumber CloseFile(std::intptr_t native) = 0;
};

inline ErrorNumber File::Close() {
  if (env_ == nullptr) return 0;
  Env* env = env_;
  env_ = nullptr;
  return env->CloseFile(native_);
}

// The platform's own Env (os_posix.cpp or os_windows.cpp).
Env& PlatformEnv();
// The Env the program uses: the platform's own unless a test swapped it.
Env& CurrentEnv();
// Installs `env` (nullptr: the platform's own) and returns the previous one.
Env* SetEnv(Env* env);

// True when `path` names an existing entry that is not a directory; nothing
// is opened. The program's one existence test, for the filespec and for every
// listed file.
bool IsExistingFile(const std::string& path);
// The same test on an entry already looked up.
bool IsExistingFile(const EntryInfo& entry);

// Called once from main(): hands over the C runtime's arguments (used where
// the OS passes them split) and sets the locale from the environment.
void InitProcess(int argc, char** argv);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_OS_H_
