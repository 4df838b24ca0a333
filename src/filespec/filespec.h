// The filespec subsystem's chief header: line lists, line files, settings,
// sections and options.
#ifndef QUENDRAL_FILESPEC_FILESPEC_H_
#define QUENDRAL_FILESPEC_FILESPEC_H_

#include "base/errors.h"
#include "filespec/options.h"
#include "filespec/run_settings.h"
#include "filespec/sections.h"
#include "lines/line_file.h"
#include "lines/line_list.h"

#endif  // QUENDRAL_FILESPEC_FILESPEC_H_
