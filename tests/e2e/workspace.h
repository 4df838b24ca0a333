// A scratch folder in which the program is run, with helpers for its files.
#ifndef QUENDRAL_TESTS_E2E_WORKSPACE_H_
#define QUENDRAL_TESTS_E2E_WORKSPACE_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/subprocess.h"
#include "support/temp_dir.h"

namespace quendral::testing {

#if defined(_WIN32)
inline constexpr char kModuleName[] = "quendral.exe";
#else
inline constexpr char kModuleName[] = "quendral";
#endif

inline constexpr std::time_t kMarch5th2004 = 1078488000;  // 12:00 UTC
inline constexpr std::time_t kJuly7th2004 = 1089201600;   // 12:00 UTC

class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace();

  std::string Path(const std::string& name) const { return dir_.File(name); }
  // Writes `bytes` to `name`, making its folders.
  void Write(const std::string& name, const std::string& bytes) const;
  // Makes a file of `size` bytes (sparse) last written at `when`.
  void WriteFile(const std::string& name, std::uint64_t size, std::time_t when) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Makes the file impossible to open for the program under test: no
  // permissions on POSIX (run the program unprivileged when root), held open
  // without sharing on Windows.
  void MakeUnreadable(const std::string& name);

  RunRequest Request(const std::vector<std::string>& arguments) const;
  RunResult Run(const std::vector<std::string>& arguments) const;

 private:
  TempDir dir_;
  std::vector<std::intptr_t> held_;  // Windows handles, closed on destruction
};

bool LocaleAvailable(const char* name);

// The names in `folder` that look like the program's temporary files (none
// of the tests' own do).
std::vector<std::string> TemporaryLeftovers(const std::string& folder);

// Standard error's lines as POSIX writes them: Windows ends each with CR LF.
std::string ErrorLines(const std::string& errors);

// True in a Windows build running under Wine.
bool UnderWine();

// True when `output` is exactly one failure report: "Exception KIND in module
// quendral at XXXXXXXX.", then `message` (with its full stop), then an empty line.
bool IsFailureReport(const std::string& output, const std::string& kind,
                     const std::string& message);

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_E2E_WORKSPACE_H_
