/*
 * Raises EInOutError for a listed file whose lookup or open failed, with the path and the system's
 * description in the message and the error number passed along.
 */
#include "folder/file_failures.h"

#include "base/errors.h"

namespace quendral {

void RaiseLookUpFailure(os::Env& env, const std::string& path, os::ErrorNumber error) {
  RaiseTelling<EInOutError>(
      "cannot look up listed file \"" + path + "\": " + env.DescribeError(error), env, error);
}

void RaiseOpenFailure(os::Env& env, const std::string& path, os::ErrorNumber error) {
  RaiseTelling<EInOutError>("cannot open listed file \"" + path + "\": " + env.DescribeError(error),
                            env, error);
}

}  // namespace quendral
