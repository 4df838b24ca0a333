// The page published on POSIX systems: Env::BeginPublishing's work.
#ifndef QUENDRAL_OS_POSIX_PUBLISH_H_
#define QUENDRAL_OS_POSIX_PUBLISH_H_

#include <memory>
#include <string>

#include "os/os.h"

namespace quendral::os {

// Env::BeginPublishing of POSIX systems, to its contract in os.h.
ErrorNumber BeginPublishingPage(const std::string& path, std::unique_ptr<WritableFile>* page);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_PUBLISH_H_
