// Turning a file section of the filespec into HTML table rows.
#ifndef QUENDRAL_PAGE_SECTION_RENDER_H_
#define QUENDRAL_PAGE_SECTION_RENDER_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "filespec/run_settings.h"
#include "filespec/sections.h"
#include "page/file_facts.h"
#include "page/page_text.h"
#include "page/rows_ahead.h"
#include "page/section_pieces.h"

namespace quendral {

struct RenderedCount {
  std::size_t listed = 0;  // entries
  std::size_t found = 0;   // entries whose file is there
  ShownFiles shown;        // as RowInputs::shown_wanted asks
};

// The rows of every marker of a page, taken in page order. The pieces of
// all markers form one list for the run's workers, so they run ahead across
// markers and sections: a short section shown many times keeps them busy as
// a long one does, and a section's end is no pause.
class MarkedRows {
 public:
  // `markers`: each marker's section, in page order; they and `inputs`
  // outlive this. Its rows are the last `ahead` makes: its workers end
  // once every piece is claimed.
  MarkedRows(RowsAhead& ahead, std::vector<const SectionPieces*> markers, const RowInputs& inputs);

  // Appends the next marker's header block and a file row for every entry
  // whose file exists under TargetDir, and writes a line on `console` for
  // every other entry, in list order. A failure to measure is raised when
  // its entry's turn comes, with nothing after it shown. The files shown
  // are appended to `shown` where given (a list with room for them all
  // takes them without growing), else to the count's.
  RenderedCount RenderNext(PageWriter& page, ConsoleStream& console, ShownFiles* shown = nullptr);

 private:
  void Make(std::size_t first, std::size_t end, RowsAhead::Rows& rows, std::string& scratch) const;

  const std::vector<const SectionPieces*> markers_;
  const RowInputs inputs_;
  const std::vector<std::size_t> first_piece_;  // per marker, then the total
  std::size_t next_marker_ = 0;
  std::size_t next_to_render_ = 0;  // the next piece whose rows are written
  RowsAhead::List rows_;            // last: its end waits for workers still in Make
};

// One section rendered as a page's only marker.
RenderedCount RenderSection(PageWriter& page, ConsoleStream& console, const SectionText& section,
                            const RowInputs& inputs);

// A diagnostic for a row whose link will not reach its file (a name with
// "#", "?" or "%", which go into the link as they stand); empty for others.
std::string LinkDiagnostic(std::string_view name);

// Appends the five lines of a section's header block.
void WriteSectionHeader(PageText& page, std::string_view heading);

// What a file's row shows, in the page's column order: the link to the
// file with its size beside it, the date, the description. A new column is
// a field here and its cell in WriteFileRow.
struct FileRow {
  std::string_view name;  // the link's text, and the row's comment
  std::string_view link;  // the link's end after `server_dir` "/"
  std::string_view size_label;
  std::string_view date_label;
  std::string_view description;
};

// Appends the twelve lines of a file row; the link is `server_dir` "/" link.
void WriteFileRow(PageText& page, std::string_view server_dir, const FileRow& row);

}  // namespace quendral

#endif  // QUENDRAL_PAGE_SECTION_RENDER_H_
