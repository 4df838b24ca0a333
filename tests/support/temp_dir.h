// A fresh folder for one test, removed with everything in it afterwards.
#ifndef QUENDRAL_TESTS_SUPPORT_TEMP_DIR_H_
#define QUENDRAL_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace quendral::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as the program's byte string.
  std::string File(std::string_view name) const;
  // Writes `bytes` to `name` and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::string& path);

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_SUPPORT_TEMP_DIR_H_
