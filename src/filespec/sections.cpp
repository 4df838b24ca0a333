/*
 * Cuts a filespec's text into named sections and looks up option lines by key. FindSections walks
 * the headers once and returns views into the source; ExtractSection appends the content lines of
 * those views to a list, the form that FindOption searches. The lists for messages are built from
 * kFileSections, so their wording follows that table.
 */
#include "filespec/sections.h"

#include <algorithm>

#include "os/os.h"

namespace quendral {

bool MatchesPrefix(std::string_view text, std::string_view prefix, std::size_t count) {
  // substr clamps a count that is too long, so without this check "ab" would match "ab" at count
  // 3.
  if (count > text.size() || count > prefix.size()) return false;
  return text.substr(0, count) == prefix.substr(0, count);
}

std::vector<SectionText> FindSections(const LineText& source,
                                      const std::vector<std::string_view>& names) {
  const std::string_view text = source.WrittenForm();
  std::vector<SectionText> sections(names.size());
  std::vector<std::size_t> open(names.size(), std::string_view::npos);  // start of its stretch
  auto close_at = [&](std::size_t at) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (open[i] == std::string_view::npos) continue;
      sections[i].stretches.push_back(text.substr(open[i], at - open[i]));
      open[i] = std::string_view::npos;
    }
  };
  ForEachHeader(text, [&](std::size_t at, std::string_view header) {
    // Closing comes before opening: a start set for this header lies past `at`, and at - open[i]
    // would wrap below zero.
    close_at(at);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The whole name must match, closing bracket included: "[files] old" opens "[files]", but
      // "[files2]" does not.
      if (MatchesPrefix(header, names[i], names[i].size())) {
        // Skips the header's CR LF: "[files]" at 10 starts its stretch at 10 + 7 + 2 = 19, or at
        // the text's end if that comes first.
        open[i] = std::min(text.size(), at + header.size() + 2);
      }
    }
  });
  close_at(text.size());
  return sections;
}

void ExtractSection(std::string_view name, const LineText& source, LineList& destination) {
  destination.Clear();
  const std::vector<SectionText> found = FindSections(source, {name});
  for (std::string_view stretch : found[0].stretches) {
    LineCursor lines(stretch);
    for (std::string_view line; lines.Next(&line);) {
      if (IsContentLine(line)) destination.Append(line);
    }
  }
}

std::string FileSectionList() {
  std::string list;
  for (std::size_t i = 0; i < kFileSections.size(); ++i) {
    if (i > 0) list += i + 1 == kFileSections.size() ? " and " : ", ";
    list += kFileSections[i];
  }
  return list;
}

std::string SectionNumberList() {
  std::string list;
  for (std::size_t i = 0; i < kFileSections.size(); ++i) {
    if (i > 0) list += i + 1 == kFileSections.size() ? " or " : ", ";
    list += std::to_string(i + 1);
  }
  return list;
}

std::string CountWord(std::size_t count) {
  constexpr std::string_view kWords[] = {"no",   "one", "two",   "three", "four",
                                         "five", "six", "seven", "eight", "nine"};
  return count < std::size(kWords) ? std::string(kWords[count]) : std::to_string(count);
}

// The first matching line wins. "key=" gives an empty value, a missing key gives nullopt; the
// value is a view of its line.
std::optional<std::string_view> FindOption(os::Env& env, const LineList& lines,
                                           std::string_view key) {
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    std::string_view line_key, value;
    if (SplitOption(lines[i], &line_key, &value) && env.KeysEqualIgnoringCase(line_key, key)) {
      return value;
    }
  }
  return std::nullopt;
}

std::string OptionValue(os::Env& env, const LineList& lines, std::string_view key) {
  return std::string(FindOption(env, lines, key).value_or(std::string_view()));
}

std::string DequoteValue(std::string_view value, char quote) {
  if (value.empty() || value[0] != quote) return std::string(value);
  std::string result;
  std::size_t i = 1;
  while (i < value.size()) {
    // With a single quote as `quote`, 'a''b'c gives a'b: the doubled quote adds one, the next lone
    // one ends the value and c is dropped.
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
