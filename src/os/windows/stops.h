// Stops held back while a file is published, on Windows: Env::DeferStops.
#ifndef QUENDRAL_OS_WINDOWS_STOPS_H_
#define QUENDRAL_OS_WINDOWS_STOPS_H_

#include <memory>

#include "os/os.h"

namespace quendral::os {

std::unique_ptr<HeldStops> DeferStops();

}  // namespace quendral::os

#endif  // QUENDRAL_OS_WINDOWS_STOPS_H_
