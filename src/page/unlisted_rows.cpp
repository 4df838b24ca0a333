#include "page/unlisted_rows.h"

#include "base/console.h"
#include "folder/folder_names.h"
#include "os/path.h"
#include "page/file_facts.h"
#include "page/section_render.h"

namespace quendral {

void UnlistedRows::Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
                        std::string& scratch) const {
  std::string text, link;  // an escaped name's
  for (std::size_t i = files_.FirstOf(piece), end = files_.EndOf(piece); i < end; ++i) {
    const UnlistedFile file = files_.Settle(i, end, scratch);
    if (file.state == Measured::kGone) continue;  // nobody listed it: no line to tell
    if (file.state == Measured::kUnreadable) {
      rows.diagnostics.push_back(
          std::string(kWarning) + "cannot open unlisted file \"" +
          Printable(os::JoinPath(inputs.settings.TargetDir, file.name, scratch)) +
          "\": " + inputs.env.DescribeError(file.error) + "; it is left out of the page");
      continue;
    }
    ++rows.found;
    if (inputs.gather_shown) {
      os::FileStamp stamp;
      stamp.size = file.size;
      rows.shown.push_back(ShownFile{file.name, {}, ShownFrom::kFolder, stamp});
    }
    const std::string date_label = FormatDateLabel(inputs.dates, file.date);
    const std::string size_label = FormatSizeLabel(file.size);
    if (IsPlainName(file.name)) {
      WriteFileRow(rows.page, inputs.settings.ServerDir,
                   FileRow{file.name, file.name, size_label, date_label, ""});
      continue;
    }
    text.clear();
    AppendNameAsText(text, file.name);
    link.clear();
    AppendNameAsLink(link, file.name);
    WriteFileRow(rows.page, inputs.settings.ServerDir,
                 FileRow{text, link, size_label, date_label, ""});
  }
}

}  // namespace quendral
