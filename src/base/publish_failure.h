// The run's failure to publish a file beside the page (the sums, a feed),
// raised as the page's own is.
#ifndef QUENDRAL_BASE_PUBLISH_FAILURE_H_
#define QUENDRAL_BASE_PUBLISH_FAILURE_H_

#include <string>
#include <string_view>

#include "os/os.h"
#include "publish/whole_file.h"

namespace quendral {

// Where `error` is no 0, raises it as the failure of `file`, the `what`
// published at `path`: EFCreateError where it could not be begun, else
// EWriteError.
void RaiseIfUnpublished(const WholeFile& file, os::ErrorNumber error, std::string_view what,
                        const std::string& path);

}  // namespace quendral

#endif  // QUENDRAL_BASE_PUBLISH_FAILURE_H_
