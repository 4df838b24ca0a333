// The run driver: command line, page generation, result line, exit status.
#ifndef QUENDRAL_RUN_RUN_MAIN_H_
#define QUENDRAL_RUN_RUN_MAIN_H_

#include <string>
#include <vector>

#include "filespec/run_settings.h"

namespace quendral {

// One whole run; returns the exit status (0, or 1 after a failure report).
int RunMain();

// Sets `settings.FileSpecName` from the only one of `arguments` (the
// non-empty ones), or writes the usage lines.
void ReadCommandLine(const std::vector<std::string>& arguments, RunSettings& settings);

// The non-empty arguments among the command line's words, without the
// program's own name.
std::vector<std::string> NonEmptyArguments(const std::vector<std::string>& words);

}  // namespace quendral

#endif  // QUENDRAL_RUN_RUN_MAIN_H_
