// Turning a file section of the filespec into HTML table rows.
#ifndef QUENDRAL_PAGE_SECTION_RENDER_H_
#define QUENDRAL_PAGE_SECTION_RENDER_H_

#include <cstddef>
#include <string_view>

#include "filespec/sections.h"
#include "page/page_text.h"
#include "page/rows_ahead.h"

namespace quendral {

// The next "|"-delimited field of `line` from the 1-based `position`, which
// is moved past the field and its delimiter.
std::string_view ExtractField(std::string_view line, std::size_t& position);

// Appends the header block for the section's first line and a file row for
// every entry whose file exists under TargetDir; writes a console line for
// every other entry. A long section's rows are made ahead by the run's
// workers; the page writer takes them in list order.
struct RenderedCount {
  std::size_t listed = 0;  // entries
  std::size_t found = 0;   // entries whose file is there
};
RenderedCount RenderSection(PageWriter& page, const SectionText& section, RowsAhead& ahead);
// The same with workers of its own.
RenderedCount RenderSection(PageWriter& page, const SectionText& section);

// Appends the five lines of a section's header block.
void WriteSectionHeader(PageText& page, std::string_view heading);

// Appends the twelve lines of a file row; the link is ServerDir "/" name.
void WriteFileRow(PageText& page, std::string_view name, std::string_view date_label,
                  std::string_view description, std::string_view size_label);

}  // namespace quendral

#endif  // QUENDRAL_PAGE_SECTION_RENDER_H_
