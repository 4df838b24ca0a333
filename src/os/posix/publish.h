// The primitives of publishing a page on POSIX systems, to their contracts
// in os.h: the Env's calls of the same names.
#ifndef QUENDRAL_OS_POSIX_PUBLISH_H_
#define QUENDRAL_OS_POSIX_PUBLISH_H_

#include <memory>
#include <string>

#include "os/os.h"

namespace quendral::os {

ErrorNumber InspectPage(const std::string& path, PageFacts* facts);
void RemoveAbandonedTemporaries(const PageFacts& facts);
ErrorNumber MakeFileBeside(const PageFacts& facts, std::unique_ptr<NewPageFile>* file);
ErrorNumber OpenPageInPlace(const PageFacts& facts, std::unique_ptr<PageInPlace>* page);
bool InPlaceOvercomes(ErrorNumber error);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_PUBLISH_H_
