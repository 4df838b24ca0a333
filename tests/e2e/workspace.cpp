/*
 * Runs the program under test in a scratch folder and judges what it prints and leaves behind. A
 * test places files with Write or WriteFile, may block one with MakeUnreadable, then calls Run,
 * which starts the program with the scratch folder as its directory. The free functions work on
 * text or a folder handed to them and need no Workspace.
 */
#include "e2e/workspace.h"

#include <cctype>
#include <chrono>
#include <clocale>
#include <filesystem>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace quendral::testing {

namespace fs = std::filesystem;

void Workspace::Write(const std::string& name, const std::string& bytes) const {
  fs::create_directories(fs::path(Path(name)).parent_path());
  dir_.Write(name, bytes);
}

void Workspace::WriteFile(const std::string& name, std::uint64_t size, std::time_t when) const {
  // resize_file needs a file that exists, so an empty one is written first. The time is set last,
  // since writing or resizing afterwards would renew it.
  Write(name, "");
  fs::resize_file(Path(name), size);
  auto system_time = std::chrono::system_clock::from_time_t(when);
  fs::last_write_time(Path(name), std::chrono::file_clock::from_sys(system_time));
}

std::string Workspace::Read(const std::string& name) const { return ReadFileBytes(Path(name)); }

bool Workspace::Exists(const std::string& name) const { return fs::exists(Path(name)); }

#if defined(_WIN32)
void Workspace::MakeUnreadable(const std::string& name) {
  // The share mode of 0 makes other opens fail for as long as this handle stays open, so it is
  // kept until the destructor. A failed open adds nothing, which leaves only valid handles to
  // close.
  HANDLE handle = CreateFileA(Path(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) held_.push_back(reinterpret_cast<std::intptr_t>(handle));
}

Workspace::~Workspace() {
  for (std::intptr_t handle : held_) CloseHandle(reinterpret_cast<HANDLE>(handle));
}
#else
void Workspace::MakeUnreadable(const std::string& name) {
  fs::permissions(Path(name), fs::perms::none);
}

Workspace::~Workspace() = default;
#endif

RunRequest Workspace::Request(const std::vector<std::string>& arguments) const {
  RunRequest request;
  request.arguments = arguments;
  request.directory = dir_.path().string();
  return request;
}

RunResult Workspace::Run(const std::vector<std::string>& arguments) const {
  return RunProgram(Request(arguments));
}

bool LocaleAvailable(const char* name) {
  // Copied into a string at once, because the next setlocale call may overwrite the storage behind
  // the returned pointer.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  bool available = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, previous.c_str());
  return available;
}

std::string ErrorLines(const std::string& errors) {
  std::string lines;
  for (std::size_t at = 0; at < errors.size(); ++at) {
    // Only a CR directly before an LF is dropped: "a\r\nb\r" becomes "a\nb\r".
    if (errors[at] == '\r' && at + 1 < errors.size() && errors[at + 1] == '\n') continue;
    lines += errors[at];
  }
  return lines;
}

bool UnderWine() {
#if defined(_WIN32)
  // Wine's ntdll exports this function, and the one in Windows does not.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool IsFailureReport(const std::string& output, const std::string& kind,
                     const std::string& message) {
  const std::string head = "Exception " + kind + " in module " + kModuleName + " at ";
  const std::string tail = ".\r\n" + message + "\r\n\r\n";
  // The size is compared first, so the offsets used after it lie inside `output`. The 8 is the
  // length of the address.
  if (output.size() != head.size() + 8 + tail.size() || output.compare(0, head.size(), head) != 0 ||
      output.compare(head.size() + 8, std::string::npos, tail) != 0) {
    return false;
  }
  // Upper-case hexadecimal only: "0040A1B2" passes and "0040a1b2" fails.
  for (std::size_t i = head.size(); i < head.size() + 8; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(output[i])) &&
        (output[i] < 'A' || output[i] > 'F')) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> TemporaryLeftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find("quendral") != std::string::npos || name.find(".tmp") != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

bool OnlyDiagnostics(const std::string& errors) {
  std::size_t at = 0;
  while (at < errors.size()) {
    // Each line needs the prefix and a closing newline. Empty text passes, as the loop never runs.
    if (errors.compare(at, 10, "quendral: ") != 0) return false;
    std::size_t end = errors.find('\n', at);
    if (end == std::string::npos) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace quendral::testing
