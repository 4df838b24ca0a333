// Splitting a command line handed over as one text into its words.
#ifndef QUENDRAL_OS_WINDOWS_COMMAND_LINE_H_
#define QUENDRAL_OS_WINDOWS_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace quendral::os {

// Words are separated by bytes 1 to 32 outside double quotes. A double quote
// opens a stretch that runs to the next one (or the end); quotes are dropped
// and quoted and unquoted stretches join. Pairs of adjacent quotes before a
// word are skipped. Backslashes and bytes 128 to 255 are ordinary; there is
// no escape character. A NUL byte ends the text. The first word is the
// program's own name.
std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_WINDOWS_COMMAND_LINE_H_
