// A file section's entries cut into pieces of work for the run's workers:
// the entry fields, how finely a list is cut, and the rows the target
// folder adds after a section's own entries.
#ifndef QUENDRAL_PAGE_SECTION_PIECES_H_
#define QUENDRAL_PAGE_SECTION_PIECES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/piece_work.h"
#include "filespec/run_settings.h"
#include "filespec/sections.h"
#include "os/os.h"
#include "page/file_facts.h"
#include "page/rows_ahead.h"

namespace quendral {

// The next "|"-delimited field of `line` from the 1-based `position`, which
// is moved past the field and its delimiter.
std::string_view ExtractField(std::string_view line, std::size_t& position);

// What making rows needs besides the entries. The workers read it, so it
// stays put while rows are made, and outlives them.
struct RowInputs {
  os::Env& env;                 // lookups and opens of the listed files
  const RunSettings& settings;  // TargetDir and ServerDir
  const DateLocale& dates;
  // A file published beside the page reads the list of the files it shows.
  ShownWanted shown_wanted;
};

// Rows that join a section after its own entries (the folder's unlisted
// files), in pieces, made by whoever added them.
class AddedRows {
 public:
  virtual ~AddedRows() = default;
  virtual std::size_t Pieces() const = 0;
  virtual std::size_t Bytes() const = 0;  // as entry lines would take
  // The files it may show that join the list of the files shown.
  virtual std::size_t ShownFiles() const = 0;
  // Makes the rows and missing-file lines of piece `piece` into `rows`, or
  // keeps its first failure there, with nothing after it made. Runs on any
  // thread while the section is open; `scratch` is the thread's own.
  virtual void Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
                    std::string& scratch) const = 0;
};

// A file section made ready to render: its heading, the section's first
// content line, and the entries after it cut into line-aligned pieces, all
// read in place from the filespec, which must outlive it; then, where rows
// join it, theirs.
struct SectionPieces {
  bool headed = false;  // false: the section has no content line and renders nothing
  std::string_view heading;
  std::vector<std::string_view> pieces;
  std::size_t bytes = 0;             // of the entries
  const AddedRows* head = nullptr;   // rows before the entries (latest rows); outlives this
  const AddedRows* added = nullptr;  // outlives this
  std::size_t HeadPieces() const { return head ? head->Pieces() : 0; }
  std::size_t PieceCount() const {
    return HeadPieces() + pieces.size() + (added ? added->Pieces() : 0);
  }
  std::size_t Bytes() const {
    return (head ? head->Bytes() : 0) + bytes + (added ? added->Bytes() : 0);
  }
};
SectionPieces CutSection(const SectionText& section, std::size_t piece_bytes = kPieceBytes);
// The sections of a page cut alike, in pieces as fine as their entries'
// bytes together call for.
std::vector<SectionPieces> CutSections(const std::vector<SectionText>& sections);

// Calls `visit(name)` for the name of every entry of `section`.
template <typename Visit>
void ForEachEntryName(const SectionPieces& section, Visit visit) {
  for (std::string_view piece : section.pieces) {
    LineCursor lines(piece);
    for (std::string_view entry; lines.Next(&entry);) {
      if (!IsContentLine(entry)) continue;
      std::size_t position = 1;
      visit(ExtractField(entry, position));
    }
  }
}

}  // namespace quendral

#endif  // QUENDRAL_PAGE_SECTION_PIECES_H_
