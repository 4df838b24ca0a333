// The run driver: command line, page generation, result line, exit status.
#ifndef QUENDRAL_RUN_RUN_MAIN_H_
#define QUENDRAL_RUN_RUN_MAIN_H_

#include <string>
#include <vector>

#include "base/console.h"
#include "filespec/run_settings.h"
#include "os/os.h"

namespace quendral {

// One whole run on the platform's Env; returns the exit status (0, or 1
// after a failure report).
int RunMain();
// The same on `env`: every layer below gets it from here.
int RunMain(os::Env& env);

// Sets `settings.FileSpecName` from the only one of `arguments` (the
// non-empty ones), or writes the usage lines on `console`.
void ReadCommandLine(ConsoleStream& console, const std::vector<std::string>& arguments,
                     RunSettings& settings);

// The non-empty arguments among the command line's words, without the
// program's own name.
std::vector<std::string> NonEmptyArguments(const std::vector<std::string>& words);

}  // namespace quendral

#endif  // QUENDRAL_RUN_RUN_MAIN_H_
