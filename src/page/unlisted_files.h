// The files of the target folder that no entry of the filespec names: what
// the "unlisted" key adds to a section.
#ifndef QUENDRAL_PAGE_UNLISTED_FILES_H_
#define QUENDRAL_PAGE_UNLISTED_FILES_H_

#include <string>
#include <vector>

#include "filespec/run_settings.h"
#include "os/os.h"
#include "page/section_render.h"

namespace quendral {

struct UnlistedFiles {
  std::string listing;  // the folder's names as listed, each followed by a NUL byte
  AddedNames added;     // those no entry names, in byte order, viewing `listing`
};

// Lists `settings.TargetDir` once and keeps its files that no entry of
// `sections` names (byte for byte after a leading "./", or as the file
// system compares names), leaving out names that begin with ".", the run's
// own temporaries, and the page, filespec and template where they lie in
// that folder. A folder that cannot be listed is told on standard error and
// adds nothing.
void FindUnlistedFiles(os::Env& env, const RunSettings& settings,
                       const std::vector<SectionPieces>& sections, UnlistedFiles* found);

}  // namespace quendral

#endif  // QUENDRAL_PAGE_UNLISTED_FILES_H_
