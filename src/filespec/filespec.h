// A filespec as a run reads it: its settings, its text and its template.
#ifndef QUENDRAL_FILESPEC_FILESPEC_H_
#define QUENDRAL_FILESPEC_FILESPEC_H_

#include "filespec/run_settings.h"
#include "lines/line_file.h"
#include "lines/line_list.h"

namespace quendral {

// What ReadOptions gives. The file sections are read in place from `text`.
struct Filespec {
  RunSettings settings;
  LineText text;            // the whole filespec
  LineList options;         // its options section
  LineList template_lines;  // the template
  bool usable = false;      // whether a page can be generated from it
  // Why the page may not be written, though it can be made: it would
  // replace the run's own input. Empty where it may.
  std::string page_refusal;
};

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_FILESPEC_H_
