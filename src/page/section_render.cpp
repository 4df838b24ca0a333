/*
 * Turns cut sections into table rows, made apart from the page and then put out in order.
 * MarkedRows lays the pieces of its markers end to end as one list; Make, on a worker or the
 * calling thread, fills a chunk's Rows with row text, missing-file lines and diagnostics.
 * RenderNext takes the finished chunks on the caller's thread and is what writes to the page and
 * console. It has to be called once per marker, in list order, since both it and the list only
 * move forward.
 */
#include "page/section_render.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "os/path.h"
#include "page/file_facts.h"

namespace quendral {

// Returns an empty string when the name holds none of the three characters. Only the first one
// found is explained: "50%#1.txt" is reported for its "%".
std::string LinkDiagnostic(std::string_view name) {
  const std::size_t at = name.find_first_of("#?%");
  if (at == std::string_view::npos) return std::string();
  return "the link of \"" + std::string(name) +
         "\" will not reach the file: names go into links "
         "as they stand, not URL-encoded, and a browser reads \"" +
         name[at] + "\" in a link " +
         (name[at] == '#'   ? "as the end of its path"
          : name[at] == '?' ? "as the start of a query"
                            : "as the start of an escape") +
         "; rename the file";
}

namespace {

// What a cell of a file row shows.
enum class Cell { kLinkAndSize, kDate, kDescription };

// The cells of a file row, in column order. A section's header spans them
// all, at the first one's width.
struct RowColumn {
  std::string_view attributes;
  std::string_view width;
  Cell cell;
};
// CellOpenings and WriteFileRow index this table alike, and the section header's colspan is its
// length. A new kind of cell also needs a case in WriteFileRow's switch.
constexpr RowColumn kRowColumns[] = {
    {"valign=\"middle\" class=\"odd\"", "25%", Cell::kLinkAndSize},
    {"align=\"center\" valign=\"top\" class=\"even\"", "15%", Cell::kDate},
    {"valign=\"top\" class=\"odd\"", "60%", Cell::kDescription},
};
constexpr std::size_t kColumns = std::size(kRowColumns);

std::string OpenCell(std::string_view attributes, std::string_view width) {
  return "    <td " + std::string(attributes) + " width=\"" + std::string(width) + "\">";
}

// The tag that opens each column's cell, made once.
const std::array<std::string, kColumns>& CellOpenings() {
  // Rows may be made on several threads at once. A function-local static is initialized once even
  // then, and the strings are only read afterwards.
  static const std::array<std::string, kColumns> tags = [] {
    std::array<std::string, kColumns> made;
    for (std::size_t i = 0; i < kColumns; ++i) {
      made[i] = OpenCell(kRowColumns[i].attributes, kRowColumns[i].width);
    }
    return made;
  }();
  return tags;
}

}  // namespace

void WriteSectionHeader(PageText& page, std::string_view heading) {
  static const std::string open = OpenCell(
      "valign=\"middle\" class=\"sectionheader\" colspan=\"" + std::to_string(kColumns) + "\"",
      kRowColumns[0].width);
  page.AppendJoined({"  <!-- New section:", heading, " -->"});
  page.Append("  <tr>");
  page.AppendJoined({open, heading});
  page.Append("    </td>");
  page.Append("  </tr>");
}

void WriteFileRow(PageText& page, std::string_view server_dir, const FileRow& row) {
  const std::array<std::string, kColumns>& open = CellOpenings();
  page.AppendJoined({"  <!-- New file:", row.name, " -->"});
  page.Append("  <tr>");
  for (std::size_t i = 0; i < kColumns; ++i) {
    page.Append(open[i]);
    switch (kRowColumns[i].cell) {
      case Cell::kLinkAndSize:
        page.AppendJoined({"    <a href=\"", server_dir, "/", row.link, "\">", row.name,
                           "</a>&nbsp&nbsp", row.size_label});
        break;
      case Cell::kDate:
        page.Append(row.date_label);
        break;
      case Cell::kDescription:
        page.Append(row.description);
        break;
    }
    page.Append("    </td>");
  }
  page.Append("  </tr>");
}

namespace {

// A missing name with blanks at either end, the blanks before "|" most
// likely: where the name without them is there, the entry meant it.
void DiagnoseBlanksAroundName(const RowInputs& inputs, std::string_view name,
                              std::string_view entry, RowsAhead::Rows& rows, std::string& path) {
  const std::size_t first = name.find_first_not_of(" \t");
  const std::size_t last = name.find_last_not_of(" \t");
  // An empty or all-blank name gives npos and leaves nothing to look up; testing that first also
  // keeps size() - 1 from wrapping. For "a.txt " first is 0 and last is 4, not 5, so the lookup
  // goes on with "a.txt".
  if (first == std::string_view::npos || (first == 0 && last == name.size() - 1)) return;
  const std::string_view meant = name.substr(first, last - first + 1);
  if (!os::IsExistingFile(inputs.env, os::JoinPath(inputs.settings.TargetDir, meant, path))) return;
  rows.diagnostics.push_back(
      "entry \"" + std::string(entry) + "\": the name \"" + std::string(name) + "\" " +
      (first != 0 ? "begins" : "ends") + " with a blank, which belongs to the name, and \"" +
      std::string(meant) + "\" is there: remove the blank" + (first != 0 ? "" : " before \"|\""));
}

// Makes the row of `name`, or the missing-file line of `entry`, where it
// names a file that is not there.
void MakeRow(const RowInputs& inputs, std::string_view name, std::string_view description,
             std::string_view entry, RowsAhead::Rows& rows, std::string& path) {
  const RunSettings& settings = inputs.settings;
  FileFactsResult facts =
      FileFacts(inputs.env, inputs.dates, os::JoinPath(settings.TargetDir, name, path));
  if (facts.Exists) {
    ++rows.found;
    WriteFileRow(rows.page, settings.ServerDir,
                 FileRow{name, name, facts.SizeLabel, facts.DateLabel, description});
    // A FIFO, a socket or a device has no bytes to publish anything of.
    if (facts.regular) {
      Gather(inputs.env, inputs.shown_wanted, rows.shown,
             ShownFile{name, description, ShownFrom::kEntry, facts.stamp});
    }
    std::string link = LinkDiagnostic(name);
    if (!link.empty()) rows.diagnostics.push_back(std::move(link));
    return;
  }
  // Exactly one console line per missing entry: RenderNext adds the number of these lines to the
  // files found to get the entries listed. Further hints therefore go to diagnostics, which are
  // not counted.
  rows.console.push_back("OI! This file doesn't exist - " + std::string(entry));
  DiagnoseBlanksAroundName(inputs, name, entry, rows, path);
}

// Makes the rows and missing-file lines of the entries in `piece`; a
// failure (no memory for a row, say) ends it, and RowsAhead keeps it.
void MakeRows(const RowInputs& inputs, std::string_view piece, RowsAhead::Rows& rows,
              std::string& path) {
  LineCursor lines(piece);
  for (std::string_view entry; lines.Next(&entry);) {
    if (!IsContentLine(entry)) continue;
    std::size_t position = 1;
    std::string_view name = ExtractField(entry, position);
    // An entry without "|" gets an empty description; text after a second "|" is not used.
    std::string_view description = ExtractField(entry, position);
    MakeRow(inputs, name, description, entry, rows, path);
  }
}

// Where each marker's pieces begin in the list of all, and the total.
std::vector<std::size_t> FirstPieces(const std::vector<const SectionPieces*>& markers) {
  // Markers of 3, 0 and 2 pieces give 0, 3, 3, 5. The closing total lets marker m's pieces be read
  // as the range from first[m] to first[m + 1], the last marker included.
  std::vector<std::size_t> first;
  first.reserve(markers.size() + 1);
  std::size_t total = 0;
  for (const SectionPieces* section : markers) {
    first.push_back(total);
    total += section->PieceCount();
  }
  first.push_back(total);
  return first;
}

std::size_t EntryBytes(const std::vector<const SectionPieces*>& markers) {
  std::size_t bytes = 0;
  for (const SectionPieces* section : markers) bytes += section->Bytes();
  return bytes;
}

}  // namespace

// Members are initialized in the order the class declares them, so markers_ has to come before
// first_piece_, and that before rows_, which is built from both. The marker starts double as chunk
// boundaries, so a chunk stays within one marker. The lambda holds this, so the object must stay
// where it is while the list is open. Being the last list, it lets workers end once every piece is
// claimed.
MarkedRows::MarkedRows(RowsAhead& ahead, std::vector<const SectionPieces*> markers,
                       const RowInputs& inputs)
    : markers_(std::move(markers)),
      inputs_(inputs),
      first_piece_(FirstPieces(markers_)),
      rows_(
          ahead, first_piece_.back(), first_piece_,
          LocalGroup(EntryBytes(markers_), first_piece_.back()),
          EntryBytes(markers_) >= kParallelFrom,
          [this](std::size_t first, std::size_t end, RowsAhead::Rows& rows, std::string& scratch) {
            Make(first, end, rows, scratch);
          },
          RowsAhead::List::Next::kNone) {}

void MarkedRows::Make(std::size_t first, std::size_t end, RowsAhead::Rows& rows,
                      std::string& scratch) const {
  // The last marker whose pieces begin at or before `first` holds them all.
  auto after = std::upper_bound(first_piece_.begin(), first_piece_.end(), first);
  // With starts 0, 3, 3, 5 and first = 3, upper_bound stops at index 3, which gives marker 2: the
  // empty marker 1 is passed over.
  std::size_t marker = static_cast<std::size_t>(after - first_piece_.begin()) - 1;
  const SectionPieces& section = *markers_[marker];
  for (std::size_t piece = first; piece < end; ++piece) {
    std::size_t in_section = piece - first_piece_[marker];
    if (in_section < section.HeadPieces()) {
      section.head->Make(in_section, inputs_, rows, scratch);
      continue;
    }
    // The order is head, entries, added, as PieceCount sums them. With 2 head pieces and 3 of
    // entries, piece 4 becomes entry piece 2, and piece 5 becomes 3, the added rows' piece 0.
    in_section -= section.HeadPieces();
    if (in_section < section.pieces.size()) {
      MakeRows(inputs_, section.pieces[in_section], rows, scratch);
      continue;
    }
    // No null test is needed: PieceCount reaches past the entries only when added is set.
    section.added->Make(in_section - section.pieces.size(), inputs_, rows, scratch);
  }
}

// A section without a heading returns before any chunk is taken, so it must have no pieces;
// otherwise the next marker would be given them. A headed section with no pieces still gets its
// header.
RenderedCount MarkedRows::RenderNext(PageWriter& page, ConsoleStream& console, ShownFiles* shown) {
  assert(next_marker_ < markers_.size());
  const SectionPieces& section = *markers_[next_marker_];
  const std::size_t end = first_piece_[++next_marker_];
  RenderedCount count;
  if (!section.headed) return count;
  WriteSectionHeader(page.Text(), section.heading);
  while (next_to_render_ < end) {
    // The reference holds only until the next Take, so this chunk's lines, bytes and shown files
    // are all used up within the pass. Chunks stop at marker boundaries, so next_to_render_ lands
    // exactly on end.
    RowsAhead::Rows& made = rows_.Take();
    next_to_render_ = made.end;
    for (const std::string& line : made.diagnostics) Diagnose(inputs_.env, line);
    for (const std::string& line : made.console) console.WriteLine(line);
    page.AppendWritten(made.page.Bytes());
    // Rethrown only after the chunk's output is written, so what was made before the failure still
    // appears, as in a sequential run, and nothing later does.
    if (made.failure) std::rethrow_exception(made.failure);
    count.found += made.found;
    count.listed += made.found + made.console.size();
    AppendShown(inputs_.env, inputs_.shown_wanted, shown != nullptr ? *shown : count.shown,
                made.shown);
  }
  return count;
}

RenderedCount RenderSection(PageWriter& page, ConsoleStream& console, const SectionText& section,
                            const RowInputs& inputs) {
  // Declaration order matters: destruction runs backwards, so the list closes first, then the
  // workers are joined, and only then does the cut they read go away.
  const SectionPieces cut = CutSection(section);
  RowsAhead ahead(inputs.env);
  MarkedRows rows(ahead, {&cut}, inputs);
  return rows.RenderNext(page, console);
}

}  // namespace quendral
