// Diagnostics about a filespec: lines on `env`'s standard error that name why a run
// gives no page, or less than its author meant. Standard output and the run
// itself stay as they are.
#ifndef QUENDRAL_FILESPEC_FILESPEC_CHECKS_H_
#define QUENDRAL_FILESPEC_FILESPEC_CHECKS_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "filespec/run_settings.h"
#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

// The filespec `name` is not there (or is a folder), as `entry` tells.
void DiagnoseMissingFilespec(os::Env& env, const std::string& name, const os::EntryInfo& entry);

// What the filespec's text shows: a byte-order mark before its first line,
// headers that miss a section only by letter case or blanks, keys of
// [options] the program does not know.
void DiagnoseFilespecText(os::Env& env, const std::string& name, const LineText& filespec,
                          const LineList& options);

// What the settings show once read: a required key missing or empty, a
// template that cannot be read (`template_error`, 0: none), a target folder
// that does not exist or cannot be searched. True when the target folder's
// lookup waited for its file system (see WaitTimer).
// True, told on standard error, when "checksums" names the page, the
// template or the filespec, which it would overwrite.
bool ChecksumsOverwriteAFile(os::Env& env, const RunSettings& settings);

// A file of the run, by what it is ("page", "template"...) and its path.
struct RunFile {
  std::string_view what;
  const std::string* path;
};

// The first of `others` that the file at `path` is: by the path, or by
// identity where both are there; one whose path is null where it is none
// of them (an empty path is none).
RunFile SameFileAs(os::Env& env, const std::string& path, std::initializer_list<RunFile> others);

bool DiagnoseSettings(os::Env& env, const RunSettings& settings, const std::string& named_template,
                      os::ErrorNumber template_error);

// Why a page at `settings.PageName` would replace the template or the
// filespec (the same file by any path), for the refusal; "" where it would not.
std::string PageOverInput(os::Env& env, const RunSettings& settings);

// A file (`what`: "filespec", "template") saved as UTF-16, whose text the
// program reads only to its first NUL byte.
void DiagnoseUtf16(os::Env& env, std::string_view what, const std::string& name,
                   std::string_view text);

// An "unlisted" value that names no file section.
void DiagnoseUnlistedValue(os::Env& env, const std::string& name, const std::string& value);
// "unlisted_order" or "unlisted_ignore" (`key`) without "unlisted", whose
// files they would shape.
void DiagnoseShapeWithoutUnlisted(os::Env& env, const std::string& name, std::string_view key);
// An "unlisted_order" value that names no order.
void DiagnoseUnlistedOrder(os::Env& env, const std::string& name, const std::string& value,
                           std::string_view key = "unlisted_order");
// "unlisted_ignore" whose patterns are joined by commas.
void DiagnoseCommaPatterns(os::Env& env, const std::string& name, const std::string& value);
// "unlisted_min_age" that is no whole number of seconds.
void DiagnoseMinAge(os::Env& env, const std::string& name, const std::string& value);
// "checksums_cache" without "checksums".
void DiagnoseCacheWithoutChecksums(os::Env& env, const std::string& name);
// "unlisted_symlinks" with a value that is none of its words.
void DiagnoseUnlistedLinks(os::Env& env, const std::string& name, const std::string& value);

// The closest of the known option keys to `key` (ignoring case and blanks,
// or within two edits), or empty.
std::string LikelyKey(std::string_view key);
// `text` in double quotes, as the diagnostics quote names and values.
std::string Quoted(std::string_view text);
// A key of a file section ("unlisted3", "unlisted_keep1"): its section's
// number; -1 for a number that names no section; 0 for any other key.
int SectionKeyNumber(os::Env& env, std::string_view key);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_FILESPEC_CHECKS_H_
