// Entry-field extraction and row rendering on arbitrary sections: a header
// block of five lines, and for every entry either a row of exactly twelve
// lines or one console line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/console.h"
#include "filespec/run_settings.h"
#include "lines/line_file.h"
#include "os/os.h"
#include "page/section_render.h"
#include "support/fake_env.h"

using namespace quendral;

namespace {

// Made once: every entry whose name is one byte long names a file that exists.
testing::FakeEnv& Files() {
  static testing::FakeEnv* env = [] {
    auto* made = new testing::FakeEnv;
    const std::string folder = std::string("t") + os::kPathSeparator;
    for (int byte = 1; byte < 256; ++byte) made->AddFile(folder + static_cast<char>(byte), "x");
    return made;
  }();
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::FakeEnv& env = Files();
  env.standard_output.clear();
  env.calls.clear();
  ConsoleStream console(env);
  RunSettings settings;
  settings.TargetDir = "t";
  settings.ServerDir = "s";

  // The bytes as a filespec's only section, read in place; its lines as a
  // list tell what the rows must be.
  LineText filespec;
  SplitLines(filespec, "[files]\n" + std::string(reinterpret_cast<const char*>(data), size));
  LineList cleaned;
  ExtractSection("[files]", filespec, cleaned);

  std::size_t expected_rows = 0, expected_missing = 0;
  for (std::size_t i = 1; i < cleaned.Count(); ++i) {
    std::string_view entry = cleaned[i];
    std::size_t position = 1;
    std::string_view name = ExtractField(entry, position);
    std::size_t after_name = position;
    std::string_view description = ExtractField(entry, position);
    if (position < after_name || position > entry.size() + 1) std::abort();
    if (name.find('|') != std::string_view::npos || description.find('|') != std::string_view::npos)
      std::abort();
    if (name.size() == 1) {
      ++expected_rows;
    } else {
      ++expected_missing;
    }
  }

  PageWriter page;
  const DateLocale dates{};
  RenderSection(page, console, FindSections(filespec, {"[files]"})[0],
                RowInputs{env, settings, dates, {}});
  console.Flush();
  LineList rows;
  SplitLines(rows, page.Text().Bytes());
  std::size_t header = cleaned.Empty() ? 0 : 5;
  if (rows.Count() != header + 12 * expected_rows) std::abort();
  std::size_t console_lines = 0;
  for (std::size_t at = env.standard_output.find("\r\n"); at != std::string::npos;
       at = env.standard_output.find("\r\n", at + 2)) {
    ++console_lines;
  }
  // An entry line holds no CR or LF, so each missing file is one line.
  if (console_lines != expected_missing) std::abort();
  return 0;
}
