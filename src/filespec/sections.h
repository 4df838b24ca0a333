// Sections and option lines of a filespec.
#ifndef QUENDRAL_FILESPEC_SECTIONS_H_
#define QUENDRAL_FILESPEC_SECTIONS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "filespec/line_list.h"

namespace quendral {

// True when the first `count` bytes of `text` and of `prefix` exist and are
// equal, byte for byte.
bool MatchesPrefix(std::string_view text, std::string_view prefix, std::size_t count);

// Replaces `destination` with the content lines of every section `name`
// (brackets included) of `source`: no headers, empty lines or comments.
void ExtractSection(std::string_view name, const LineList& source, LineList& destination);

// Where named sections lie in a source, found in one pass over it, so that
// extracting one costs the length of that section, not of the whole source.
// The source must outlive the index and stay unchanged.
class SectionIndex {
 public:
  SectionIndex(const LineList& source, const std::vector<std::string_view>& names);
  // What ExtractSection(name, source, destination) gives.
  void Extract(std::string_view name, LineList& destination) const;

 private:
  struct Stretch {
    std::size_t begin, end;  // lines after a header that opens the section
  };
  struct Section {
    std::string name;
    std::vector<Stretch> stretches;
  };

  const LineList& source_;
  std::vector<Section> sections_;
};

// The value after "=" on the first line whose key, the bytes before its first
// "=", equals `key` ignoring letter case; empty when no line has it.
std::string OptionValue(const LineList& lines, std::string_view key);

// Strips the quoting from a value that starts with `quote`; doubled quotes
// inside stand for one. Other values come back unchanged.
std::string DequoteValue(std::string_view value, char quote);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_SECTIONS_H_
