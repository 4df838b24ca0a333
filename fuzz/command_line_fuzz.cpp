// The Windows command-line splitter: words never hold a double quote or a
// NUL, and quoting the non-empty words again splits back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "os/windows/command_line.h"

using quendral::os::SplitCommandLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = SplitCommandLine(text);
  std::vector<std::string> non_empty;
  std::string joined;
  for (const std::string& word : words) {
    if (word.find('"') != std::string::npos || word.find('\0') != std::string::npos) std::abort();
    if (word.empty()) continue;
    non_empty.push_back(word);
    joined += " \"" + word + "\"";
  }
  if (SplitCommandLine(joined) != non_empty) std::abort();
  return 0;
}
