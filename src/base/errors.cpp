/*
 * Turns a system error number into message text by the cause the environment assigns to it, so
 * different numbers can share one wording.
 */
#include "base/errors.h"

namespace quendral {

std::string InOutErrorMessage(os::Env& env, os::ErrorNumber error) {
  switch (env.ClassifyError(error)) {
    case os::ErrorCause::kFileNotFound:
      return "File not found";
    case os::ErrorCause::kInvalidFilename:
      return "Invalid filename";
    case os::ErrorCause::kTooManyOpenFiles:
      return "Too many open files";
    case os::ErrorCause::kAccessDenied:
    case os::ErrorCause::kInUse:  // a sharing violation
      return "File access denied";
    // Named without a default, so compilers that check switches can report an unhandled cause.
    case os::ErrorCause::kExists:
    case os::ErrorCause::kNotSupported:
    case os::ErrorCause::kCannotReplace:
    case os::ErrorCause::kLink:
    case os::ErrorCause::kOther:
      break;
  }
  return "I/O error " + std::to_string(error);
}

}  // namespace quendral
