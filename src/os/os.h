// The one seam between Quendral and the operating system.
//
// Everything the program asks of the OS goes through Env: plain results and
// error numbers, no exceptions, no knowledge of the program's error kinds.
// A POSIX and a Windows implementation sit behind it; tests swap in their own
// with SetEnv() to inject faults.
#ifndef QUENDRAL_OS_OS_H_
#define QUENDRAL_OS_OS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendral::os {

// 0 means success; anything else is the platform's own error number
// (errno on POSIX, GetLastError() on Windows).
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

// An open file; the value is an fd on POSIX and a HANDLE on Windows.
struct File {
  std::intptr_t handle = -1;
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

class Env {
 public:
  virtual ~Env() = default;

  // Looks the path up literally (no wildcards); a symlink counts as its target.
  virtual EntryInfo LookUp(const std::string& path) = 0;

  // Opens an existing file (never a directory) for reading whole.
  virtual ErrorNumber OpenForLoading(const std::string& path, File* file) = 0;
  // Opens an existing file (never a directory) read-only to take its size.
  virtual ErrorNumber OpenForMeasuring(const std::string& path, File* file) = 0;
  // Creates the file or truncates an existing one, for writing.
  virtual ErrorNumber CreateForSaving(const std::string& path, File* file) = 0;

  virtual ErrorNumber FileSize(File file, std::uint64_t* size) = 0;
  // Reads until `count` bytes arrived or the file ended.
  virtual ErrorNumber Read(File file, char* buffer, std::size_t count, std::size_t* delivered) = 0;
  // Writes until `count` bytes went out or a write failed.
  virtual ErrorNumber Write(File file, const char* data, std::size_t count,
                            std::size_t* written) = 0;
  virtual ErrorNumber Close(File file) = 0;

  virtual ErrorNumber WriteStandardOutput(const char* data, std::size_t count,
                                          std::size_t* written) = 0;
  virtual bool StandardOutputIsTerminal() = 0;

  virtual RawLocale ReadLocale() = 0;
  // Whole-string comparison ignoring letter case under the user's locale.
  virtual bool KeysEqualIgnoringCase(std::string_view a, std::string_view b) = 0;

  // The command line's words, the program's own name first.
  virtual std::vector<std::string> CommandLineWords() = 0;

  virtual CodeLocation LocateCode(const void* address) = 0;
  virtual ErrorCause ClassifyError(ErrorNumber error) = 0;
};

// The platform's own Env (os_posix.cpp or os_windows.cpp).
Env& PlatformEnv();
// The Env the program uses: the platform's own unless a test swapped it.
Env& CurrentEnv();
// Installs `env` (nullptr: the platform's own) and returns the previous one.
Env* SetEnv(Env* env);

// Called once from main(): hands over the C runtime's arguments (used where
// the OS passes them split) and sets the locale from the environment.
void InitProcess(int argc, char** argv);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_OS_H_
