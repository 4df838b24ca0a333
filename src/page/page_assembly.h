// GeneratePage: the template expanded into the page.
#ifndef QUENDRAL_PAGE_PAGE_ASSEMBLY_H_
#define QUENDRAL_PAGE_PAGE_ASSEMBLY_H_

namespace quendral {

// Reads the filespec and its template, replaces every marker line of the
// template with its file section's rows and saves the page. Returns false,
// writing nothing, when the filespec is unusable; failures on the way raise.
bool GeneratePage();

}  // namespace quendral

#endif  // QUENDRAL_PAGE_PAGE_ASSEMBLY_H_
