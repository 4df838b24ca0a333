// Line-file splitting: any bytes give lines free of NUL, CR and LF, and the
// written form of a loaded list loads back to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lines/line_file.h"
#include "lines/line_list.h"

using quendral::LineList;
using quendral::SplitLines;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LineList lines;
  SplitLines(lines, bytes);
  std::size_t total = 0;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    std::string_view line = lines[i];
    if (line.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) std::abort();
    total += line.size() + 2;
  }
  if (lines.WrittenForm().size() != total) std::abort();
  // The text before the first NUL holds every line's bytes, so no line can
  // be longer than it.
  if (total > 2 * bytes.substr(0, bytes.find('\0')).size() + 2) std::abort();

  LineList again;
  SplitLines(again, lines.WrittenForm());
  if (!(again == lines) || again.WrittenForm() != lines.WrittenForm()) std::abort();
  return 0;
}
