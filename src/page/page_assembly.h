// GeneratePage: the template expanded into the page.
#ifndef QUENDRAL_PAGE_PAGE_ASSEMBLY_H_
#define QUENDRAL_PAGE_PAGE_ASSEMBLY_H_

#include "base/console.h"
#include "filespec/filespec.h"
#include "folder/unlisted_files.h"
#include "os/os.h"
#include "page/file_facts.h"
#include "page/page_text.h"
#include "page/section_render.h"

namespace quendral {

// What the run hands the page besides the filespec.
struct PageSources {
  // The folder's files to add where "unlisted" asks; found here, where the
  // page shows them.
  UnlistedFiles* unlisted = nullptr;
  // Files published beside the page read the files it shows
  // (RenderedCount::shown): all of them, or the newest.
  ShownWanted shown_wanted;
};

// The template of `filespec` into `page`: every ordinary line copied, every
// marker line replaced by its file section's rows, the listed files
// measured through `env` (on the run's workers) and their dates written in
// `dates`; the missing-file lines go to `console`. A failure to measure
// raises, with the lines before it shown. Returns the page's count of
// entries and of those found.
RenderedCount GeneratePage(os::Env& env, ConsoleStream& console, const DateLocale& dates,
                           const Filespec& filespec, const PageSources& sources, PageWriter& page);

}  // namespace quendral

#endif  // QUENDRAL_PAGE_PAGE_ASSEMBLY_H_
