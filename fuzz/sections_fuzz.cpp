// Section extraction (direct and through the index), option lookup and dequoting on arbitrary
// filespecs. The first input line names the section and the key; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "filespec/line_file.h"
#include "filespec/line_list.h"
#include "filespec/sections.h"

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

  LineList filespec, section;
  SplitLines(filespec, rest);
  ExtractSection(name, filespec, section);
  if (section.Count() > filespec.Count()) std::abort();
  for (std::size_t i = 0; i < section.Count(); ++i) {
    std::string_view line = section[i];
    if (line.empty() || line[0] == '[' || line[0] == ';') std::abort();
  }
  // Extracting into a list that already holds lines gives the same result.
  LineList again{"stale"};
  ExtractSection(name, filespec, again);
  if (!(again == section)) std::abort();
  // The index found in one pass extracts the same lines, for the named
  // section and for names that overlap it.
  std::string shorter = name.substr(0, name.size() - 1);
  SectionIndex index(filespec, {name, shorter, "[files]"});
  for (const std::string& indexed : {name, shorter, std::string("[files]")}) {
    LineList direct, found{"stale"};
    ExtractSection(indexed, filespec, direct);
    index.Extract(indexed, found);
    if (!(found == direct)) std::abort();
  }

  std::string value = OptionValue(section, key);
  std::string dequoted = DequoteExact(value);
  if (dequoted.size() > value.size()) std::abort();
  if (value.empty() || value[0] != '"') {
    if (dequoted != value) std::abort();
  }
  return 0;
}
