/*
 * Turns a folder's unlisted files into page rows, for one piece of a section or for the latest
 * files at its head. Both paths settle a file by its index, drop it if it is gone or unreadable,
 * and pass the rest to one shared row writer. Rows, warnings and the count of files found go into
 * the caller's Rows.
 */
#include "page/unlisted_rows.h"

#include "base/console.h"
#include "folder/folder_names.h"
#include "os/path.h"
#include "page/file_facts.h"
#include "page/section_render.h"

namespace quendral {

namespace {

// The row of a file found there, its name escaped where it must be.
void WriteUploadRow(const RowInputs& inputs, const UnlistedFile& file, std::string_view description,
                    RowsAhead::Rows& rows) {
  const std::string date_label = FormatDateLabel(inputs.dates, file.date);
  const std::string size_label = FormatSizeLabel(file.size);
  // A plain name serves unchanged as both text and link, so the two escaped copies are built only
  // for other names.
  if (IsPlainName(file.name)) {
    WriteFileRow(rows.page, inputs.settings.ServerDir,
                 FileRow{file.name, file.name, size_label, date_label, description});
    return;
  }
  std::string text, link;
  AppendNameAsText(text, file.name);
  AppendNameAsLink(link, file.name);
  WriteFileRow(rows.page, inputs.settings.ServerDir,
               FileRow{text, link, size_label, date_label, description});
}

}  // namespace

void UnlistedRows::Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
                        std::string& scratch) const {
  // The range is half-open: a piece from 100 to 200 makes rows for files 100 to 199.
  for (std::size_t i = files_.FirstOf(section_, piece), end = files_.EndOf(section_, piece);
       i < end; ++i) {
    const UnlistedFile file = files_.Settle(i, end, scratch);
    if (file.state == Measured::kGone) continue;  // nobody listed it: no line to tell
    if (file.state == Measured::kUnreadable) {
      rows.diagnostics.push_back(
          std::string(kWarning) + "cannot open unlisted file \"" +
          Printable(os::JoinPath(inputs.settings.TargetDir, file.name, scratch)) +
          "\": " + inputs.env.DescribeError(file.error) + "; it is left out of the page");
      continue;
    }
    // Counted only past both skips, so gone and unreadable files do not add to it.
    ++rows.found;
    if (inputs.shown_wanted.any()) {
      os::FileStamp stamp;
      stamp.size = file.size;
      stamp.last_write_ns = file.last_write_ns;
      Gather(inputs.env, inputs.shown_wanted, rows.shown,
             ShownFile{file.name, file.description, ShownFrom::kFolder, stamp});
    }
    WriteUploadRow(inputs, file, file.description, rows);
  }
}

void LatestRows::Make(std::size_t, const RowInputs& inputs, RowsAhead::Rows& rows,
                      std::string& scratch) const {
  for (const LatestFile& latest : files_.Latest(section_)) {
    // Found there when it was chosen.
    const UnlistedFile file = files_.Settle(latest.file, latest.file + 1, scratch);
    // An unreadable file is dropped without a warning here, since the row in its own place reports
    // it.
    if (file.state != Measured::kPresent) continue;
    WriteUploadRow(inputs, file, latest.description, rows);
  }
}

}  // namespace quendral
