// The failures that end a run while a file of the target folder is
// measured: a lookup that failed, and a present file that would not open.
#ifndef QUENDRAL_FOLDER_FILE_FAILURES_H_
#define QUENDRAL_FOLDER_FILE_FAILURES_H_

#include <string>

#include "os/os.h"

namespace quendral {

[[noreturn]] void RaiseLookUpFailure(os::Env& env, const std::string& path, os::ErrorNumber error);
[[noreturn]] void RaiseOpenFailure(os::Env& env, const std::string& path, os::ErrorNumber error);

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_FILE_FAILURES_H_
