// The keys of the feed of new releases: "feed", "feed_entries", "feed_url"
// and "feed_title".
#ifndef QUENDRAL_FILESPEC_FEED_OPTIONS_H_
#define QUENDRAL_FILESPEC_FEED_OPTIONS_H_

#include "filespec/run_settings.h"
#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

// Reads "feed_entries" into `settings` (whose text keys are read) and
// tells what is wrong with the feed's keys: a feed without an absolute
// "feed_url", or over another file of the run, is not written (its path
// is cleared); its other keys without it change nothing.
void ReadFeedOptions(os::Env& env, const LineList& options, RunSettings& settings);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_FEED_OPTIONS_H_
