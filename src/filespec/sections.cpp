#include "filespec/sections.h"

#include "os/os.h"

namespace quendral {

bool MatchesPrefix(std::string_view text, std::string_view prefix, std::size_t count) {
  if (count > text.size() || count > prefix.size()) return false;
  return text.substr(0, count) == prefix.substr(0, count);
}

void ExtractSection(std::string_view name, const LineList& source, LineList& destination) {
  destination.Clear();
  bool inside = false;
  for (std::size_t i = 0; i < source.Count(); ++i) {
    std::string_view line = source[i];
    if (line.empty()) continue;
    if (line[0] == '[') {
      inside = MatchesPrefix(line, name, name.size());
    } else if (inside && line[0] != ';') {
      destination.Append(line);
    }
  }
}

SectionIndex::SectionIndex(const LineList& source, const std::vector<std::string_view>& names)
    : source_(source) {
  for (std::string_view name : names) sections_.push_back(Section{std::string(name), {}});
  for (std::size_t i = 0; i < source.Count(); ++i) {
    std::string_view line = source[i];
    if (line.empty() || line[0] != '[') continue;
    // Every header ends the stretches open before it and opens the sections
    // whose names it begins with.
    for (Section& section : sections_) {
      if (!section.stretches.empty() && section.stretches.back().end > i) {
        section.stretches.back().end = i;
      }
      if (MatchesPrefix(line, section.name, section.name.size())) {
        section.stretches.push_back(Stretch{i + 1, source.Count()});
      }
    }
  }
}

void SectionIndex::Extract(std::string_view name, LineList& destination) const {
  for (const Section& section : sections_) {
    if (section.name != name) continue;
    destination.Clear();
    for (const Stretch& stretch : section.stretches) {
      for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
        std::string_view line = source_[i];
        if (!line.empty() && line[0] != ';') destination.Append(line);
      }
    }
    return;
  }
  ExtractSection(name, source_, destination);
}

std::string OptionValue(const LineList& lines, std::string_view key) {
  os::Env& env = os::CurrentEnv();
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    std::string_view line = lines[i];
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (env.KeysEqualIgnoringCase(line.substr(0, equals), key)) {
      return std::string(line.substr(equals + 1));
    }
  }
  return std::string();
}

std::string DequoteValue(std::string_view value, char quote) {
  if (value.empty() || value[0] != quote) return std::string(value);
  std::string result;
  std::size_t i = 1;
  while (i < value.size()) {
    if (value[i] != quote) {
      result += value[i++];
    } else if (i + 1 < value.size() && value[i + 1] == quote) {
      result += quote;
      i += 2;
    } else {
      return result;
    }
  }
  // No closing quote: the value's last byte goes too.
  if (!result.empty()) result.pop_back();
  return result;
}

}  // namespace quendral
