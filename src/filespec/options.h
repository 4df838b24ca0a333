// Reading the filespec's options and deciding whether a page can be made.
#ifndef QUENDRAL_FILESPEC_OPTIONS_H_
#define QUENDRAL_FILESPEC_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "filespec/filespec.h"
#include "folder/orders.h"
#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

// Through `env`: loads the filespec `name`, its options section and the
// template named there, and fills the TemplateName, PageName, TargetDir and
// ServerDir of the settings; `usable` tells whether a page can be
// generated. Only the filespec's own load may raise (EFOpenError).
Filespec ReadOptions(os::Env& env, const std::string& name);

// The value of `key` in `options`, dequoted; empty where it has none.
std::string OptionSetting(os::Env& env, const LineList& options, std::string_view key);

// The order whose word is `value`, ignoring case; none where it is none.
const OrderRow* OrderNamed(os::Env& env, std::string_view value);

// The blank-separated words of `value` (patterns, say).
std::vector<std::string> BlankSeparated(std::string_view value);

// One to nine digits: a count or a number of seconds.
bool IsCount(std::string_view value);

// The file section, 1 to 4, that an "unlisted" value names; 0 for any
// other value.
int UnlistedSection(std::string_view value);

// True for an "unlisted_ignore" pattern that is patterns joined by commas
// ("*.part,*.crdownload"), as other tools take lists: each piece holds a
// wildcard.
bool CommaSeparatedPatterns(std::string_view pattern);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_OPTIONS_H_
