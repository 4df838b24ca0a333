// Section extraction (direct and through the index), option lookup and dequoting on arbitrary
// filespecs. The first input line names the section and the key; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filespec/sections.h"
#include "lines/line_file.h"
#include "lines/line_list.h"

using namespace quendral;

namespace {

// Dequotes a copy that ends exactly where the value ends, so that the
// address sanitizer stops any read past it.
std::string DequoteExact(std::string_view value) {
  std::unique_ptr<char[]> copy(new char[value.size() + 1]);
  if (!value.empty()) std::memcpy(copy.get(), value.data(), value.size());
  std::string result = DequoteValue(std::string_view(copy.get(), value.size()), '"');
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t cut = bytes.find('\n');
  std::string_view first = bytes.substr(0, cut);
  std::string_view rest =
      cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
  std::string name = "[" + std::string(first.substr(0, first.find('='))) + "]";
  std::string key(
      first.substr(first.find('=') == std::string_view::npos ? 0 : first.find('=') + 1));

  LineList lines, section;
  SplitLines(lines, rest);
  LineText filespec;
  SplitLines(filespec, rest);
  ExtractSection(name, filespec, section);
  // The rule line by line: a header sets whether its section is read, and
  // only content lines inside are collected.
  LineList expected;
  bool inside = false;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line[0] == '[') {
      inside = MatchesPrefix(line, name, name.size());
    } else if (inside && !line.empty() && line[0] != ';') {
      expected.Append(line);
    }
  }
  if (!(section == expected)) std::abort();
  // Extracting into a list that already holds lines gives the same result.
  LineList again{"stale"};
  ExtractSection(name, filespec, again);
  if (!(again == section)) std::abort();
  // Several sections found in one pass are each what one alone gives.
  std::string shorter = name.substr(0, name.size() - 1);
  std::vector<std::string_view> names = {name, shorter, "[files]"};
  std::vector<SectionText> found = FindSections(filespec, names);
  for (std::size_t n = 0; n < names.size(); ++n) {
    LineList direct, walked;
    ExtractSection(names[n], filespec, direct);
    for (std::string_view stretch : found[n].stretches) {
      LineCursor cursor(stretch);
      for (std::string_view line; cursor.Next(&line);) {
        if (IsContentLine(line)) walked.Append(line);
      }
    }
    if (!(walked == direct)) std::abort();
  }

  std::string value = OptionValue(os::PlatformEnv(), section, key);
  std::string dequoted = DequoteExact(value);
  if (dequoted.size() > value.size()) std::abort();
  if (value.empty() || value[0] != '"') {
    if (dequoted != value) std::abort();
  }
  return 0;
}
