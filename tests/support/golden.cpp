/*
 * Loads an expected page from the golden folder and fills in the program's version.
 */
#include "support/golden.h"

#include <stdexcept>

#include "support/temp_dir.h"

namespace quendral::testing {

std::string Golden(std::string_view name) {
  std::string path = std::string(QUENDRAL_GOLDEN_DIR) + "/" + std::string(name);
  std::string bytes = ReadFileBytes(path);
  // ReadFileBytes gives an empty string for a file it cannot open, so an empty golden file counts
  // as missing too.
  if (bytes.empty()) throw std::runtime_error("missing golden file " + path);
  const std::string placeholder = "@QUENDRAL_VERSION@";
  for (std::size_t at = bytes.find(placeholder); at != std::string::npos;
       at = bytes.find(placeholder, at)) {
    bytes.replace(at, placeholder.size(), QUENDRAL_VERSION);
  }
  return bytes;
}

}  // namespace quendral::testing
