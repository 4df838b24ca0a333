// GeneratePage: the template expanded into the page.
#ifndef QUENDRAL_PAGE_PAGE_ASSEMBLY_H_
#define QUENDRAL_PAGE_PAGE_ASSEMBLY_H_

#include "base/console.h"
#include "filespec/run_settings.h"
#include "os/os.h"
#include "page/file_facts.h"

namespace quendral {

// Reads the filespec `settings.FileSpecName` names and its template (filling
// the rest of `settings`), replaces every marker line of the template with
// its file section's rows and saves the page, all through `env`; the
// missing-file lines go to `console`, dates are written in `dates`. Returns
// false, writing nothing, when the filespec is unusable; failures on the way
// raise.
bool GeneratePage(os::Env& env, ConsoleStream& console, const DateLocale& dates,
                  RunSettings& settings);

}  // namespace quendral

#endif  // QUENDRAL_PAGE_PAGE_ASSEMBLY_H_
