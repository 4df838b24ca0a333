// Reading the filespec's options and deciding whether a page can be made.
#ifndef QUENDRAL_FILESPEC_OPTIONS_H_
#define QUENDRAL_FILESPEC_OPTIONS_H_

#include <string>

#include "lines/line_list.h"

namespace quendral {

// Loads the filespec named by Settings().FileSpecName into `filespec`, its
// options section into `section` and the template into `template_lines`,
// and fills the TemplateName, PageName, TargetDir and ServerDir settings.
// Returns whether a page can be generated. Only the filespec's own load may
// raise (EFOpenError).
bool ReadOptions(LineText& filespec, LineList& section, LineList& template_lines);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_OPTIONS_H_
