// Sections and option lines of a filespec.
#ifndef QUENDRAL_FILESPEC_SECTIONS_H_
#define QUENDRAL_FILESPEC_SECTIONS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

// The sections the program reads, brackets included: the options, then the
// file sections that the template's markers ****1 to ****4 show, in order.
// Every layer that names a section takes it from here; a section added here
// needs its marker (page/page_assembly.cpp, which checks the count).
inline constexpr std::string_view kSectionNames[] = {"[options]", "[files]", "[files2]", "[files3]",
                                                     "[files4]"};
inline constexpr std::string_view kOptionsSection = kSectionNames[0];
inline constexpr std::span<const std::string_view> kFileSections =
    std::span<const std::string_view>(kSectionNames).subspan(1);

// The sections of lines about the folder's files, beside those above:
// descriptions by pattern, and rows for the latest of a kind.
inline constexpr std::string_view kDescribeSection = "[describe]";
inline constexpr std::string_view kLatestSection = "[latest]";
inline constexpr std::string_view kUploadSections[] = {kDescribeSection, kLatestSection};

// The file sections named as a list, for messages: "[files], [files2],
// [files3] and [files4]".
std::string FileSectionList();
// Their numbers, as "unlisted" takes them: "1, 2, 3 or 4".
std::string SectionNumberList();
// A count as a word ("four"), for counts up to nine; else its digits.
std::string CountWord(std::size_t count);

// An option line split at its first "=": the key before it and the value
// after it, nothing trimmed; false for a line without "=".
inline bool SplitOption(std::string_view line, std::string_view* key, std::string_view* value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  *key = line.substr(0, equals);
  *value = line.substr(equals + 1);
  return true;
}

// True when the first `count` bytes of `text` and of `prefix` exist and are
// equal, byte for byte.
bool MatchesPrefix(std::string_view text, std::string_view prefix, std::size_t count);

// A section read in place: the stretches of a filespec's written form that
// follow each header opening it, up to the next header, in file order. The
// filespec must outlive it and stay unchanged.
struct SectionText {
  std::vector<std::string_view> stretches;
};

// A line that a section collects: not empty, no header, no comment.
inline bool IsContentLine(std::string_view line) {
  return !line.empty() && line[0] != '[' && line[0] != ';';
}

// Calls `visit(at, header)` for every header of `text`, a written form
// (every line followed by CR LF), in order: `header` is the line, without
// its CR LF, that begins with "[" at offset `at`. Only header lines are
// looked at, so a large filespec costs a search for "[".
template <typename Visit>
void ForEachHeader(std::string_view text, Visit visit) {
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at)) {
    if (at != 0 && text[at - 1] != '\n') {
      ++at;
      continue;
    }
    std::size_t end = text.find('\r', at);
    if (end == std::string_view::npos) end = text.size();
    visit(at, text.substr(at, end - at));
    at = end;
  }
}

// The sections `names` (brackets included) of `source`, found in one pass
// over its header lines: a header ends every stretch open before it and
// opens the sections whose names it begins with.
std::vector<SectionText> FindSections(const LineText& source,
                                      const std::vector<std::string_view>& names);

// Replaces `destination` with the content lines of every section `name`
// (brackets included) of `source`: no headers, empty lines or comments.
void ExtractSection(std::string_view name, const LineText& source, LineList& destination);

// The value after "=" on the first line whose key, the bytes before its first
// "=", equals `key` ignoring letter case (under `env`'s locale); empty when
// no line has it.
std::string OptionValue(os::Env& env, const LineList& lines, std::string_view key);
// The same, or nothing where no line has the key.
std::optional<std::string_view> FindOption(os::Env& env, const LineList& lines,
                                           std::string_view key);

// Strips the quoting from a value that starts with `quote`; doubled quotes
// inside stand for one. Other values come back unchanged.
std::string DequoteValue(std::string_view value, char quote);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_SECTIONS_H_
