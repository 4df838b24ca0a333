// What the filespec asks of the uploads beyond "unlisted": which file
// section each goes to, its order and how many it shows ("unlistedN",
// "unlisted_orderN", "unlisted_keepN"), descriptions by pattern
// ("[describe]") and rows for the latest of a kind ("[latest]").
#ifndef QUENDRAL_FILESPEC_UPLOAD_SECTIONS_H_
#define QUENDRAL_FILESPEC_UPLOAD_SECTIONS_H_

#include "filespec/run_settings.h"
#include "lines/line_file.h"
#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

// Reads them into `settings`, each only where it is, so that a filespec
// without them reads as it always did; every mistake is told. True where
// a file section takes uploads by pattern.
bool ReadUploadSections(os::Env& env, const LineText& filespec, const LineList& options,
                        RunSettings& settings);

// Whether any upload is added: "unlisted", or a section's patterns.
inline bool AddsUploads(const RunSettings& settings) {
  if (settings.unlisted_section != 0) return true;
  for (const SectionUploads& section : settings.section_uploads) {
    if (!section.patterns.empty()) return true;
  }
  return false;
}

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_UPLOAD_SECTIONS_H_
