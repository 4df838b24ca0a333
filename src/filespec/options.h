// Reading the filespec's options and deciding whether a page can be made.
#ifndef QUENDRAL_FILESPEC_OPTIONS_H_
#define QUENDRAL_FILESPEC_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "filespec/run_settings.h"
#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

// Through `env`: loads the filespec named by `settings.FileSpecName` into `filespec`, its
// options section into `section` and the template into `template_lines`,
// and fills the TemplateName, PageName, TargetDir and ServerDir of
// `settings`. Returns whether a page can be generated. Only the filespec's
// own load may raise (EFOpenError).
bool ReadOptions(os::Env& env, RunSettings& settings, LineText& filespec, LineList& section,
                 LineList& template_lines);

// The file section, 1 to 4, that an "unlisted" value names; 0 for any
// other value.
int UnlistedSection(std::string_view value);

// A filespec read and found usable: its settings, its text (whose file
// sections are read in place) and its template.
struct Filespec {
  RunSettings settings;
  LineText text;
  LineList template_lines;
};

// Reads the filespec `name` through `env` (ReadOptions); nothing when it is
// unusable. Only the filespec's own load may raise (EFOpenError).
std::optional<Filespec> ReadFilespec(os::Env& env, const std::string& name);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_OPTIONS_H_
