/*
 * Makes a uniquely named folder under the system's temporary one, and removes it with its contents
 * on destruction. Failures to make the folder or write a file throw, so a test stops there, while
 * cleaning up ignores errors.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#if !defined(_WIN32)
#include <stdlib.h>
#endif

namespace quendral::testing {

#if defined(_WIN32)
// The C runtime of Windows has no mkdtemp: a unique name, made once.
TempDir::TempDir() {
  // Keeps names apart when two folders get the same clock stamp.
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("quendral-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code error;
    // False means the name is taken or the call failed; both lead to the next name, up to 100
    // times.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}
#else
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quendral-test-XXXXXX").string();
  // mkdtemp replaces the X's in `pattern` itself, which then holds the folder's real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
  // Tests that drop root to an unprivileged user must still reach inside.
  std::filesystem::permissions(
      path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec);
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the owner's rights, without which the contents could not be
  // removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// An absolute `name` replaces the folder in the join and comes back as it is.
std::string TempDir::File(std::string_view name) const { return (path_ / name).string(); }

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string file = File(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also reached when `name` lies in a subfolder that does not exist, since opening a stream makes
  // no folders.
  if (!out) throw std::runtime_error("cannot write " + file);
  return file;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace quendral::testing
