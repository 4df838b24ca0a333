/*
 * Splits section text into a heading and line-aligned pieces whose rows can be made independently.
 * CutSection finds the heading and passes what follows to CutIntoPieces; CutSections does this for
 * several sections at one common piece size. The results are views, so the section text must
 * outlive them.
 */
#include "page/section_pieces.h"

#include <algorithm>
#include <cassert>

#include "lines/line_list.h"

namespace quendral {

// With "a.zip|text", position 1 gives "a.zip" and becomes 7; the next call gives "text" and sets
// 11. From there a call returns an empty field and leaves the position alone.
std::string_view ExtractField(std::string_view line, std::size_t& position) {
  assert(position >= 1);  // positions count from 1
  std::size_t start = position - 1;
  if (start >= line.size()) return std::string_view();
  std::size_t end = line.find('|', start);
  if (end == std::string_view::npos) {
    position = line.size() + 1;
    return line.substr(start);
  }
  position = end + 2;
  return line.substr(start, end - start);
}

namespace {

// The entries' bytes cut into line-aligned pieces.
std::vector<std::string_view> CutIntoPieces(const std::vector<std::string_view>& stretches,
                                            std::size_t piece_bytes) {
  std::vector<std::string_view> pieces;
  for (std::string_view rest : stretches) {
    while (!rest.empty()) {
      // Searching from the piece's last byte keeps a newline there inside: at 10 bytes, one at
      // index 9 ends the piece exactly. Otherwise the piece grows to the end of its line.
      std::size_t end = rest.size() <= piece_bytes ? rest.size() : rest.find('\n', piece_bytes - 1);
      end = end == std::string_view::npos ? rest.size() : std::min(rest.size(), end + 1);
      pieces.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  return pieces;
}

}  // namespace

SectionPieces CutSection(const SectionText& section, std::size_t piece_bytes) {
  // The heading is the section's first content line; the entries follow it.
  SectionPieces cut;
  std::vector<std::string_view> entries;
  for (std::string_view stretch : section.stretches) {
    LineCursor lines(stretch);
    // The flag is tested before Next, so the line after the heading is not consumed and stays in
    // Rest().
    for (std::string_view line; !cut.headed && lines.Next(&line);) {
      if (!IsContentLine(line)) continue;
      cut.heading = line;
      cut.headed = true;
    }
    if (cut.headed && !lines.Rest().empty()) {
      entries.push_back(lines.Rest());
      cut.bytes += lines.Rest().size();
    }
  }
  cut.pieces = CutIntoPieces(entries, piece_bytes);
  return cut;
}

std::vector<SectionPieces> CutSections(const std::vector<SectionText>& sections) {
  std::size_t bytes = 0;
  for (const SectionText& section : sections) {
    for (std::string_view stretch : section.stretches) bytes += stretch.size();
  }
  std::vector<SectionPieces> cut;
  for (const SectionText& section : sections)
    cut.push_back(CutSection(section, PieceBytesFor(bytes)));
  return cut;
}

}  // namespace quendral
