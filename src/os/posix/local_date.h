// The local calendar date of a file's time, as measuring threads find it
// many times over.
#ifndef QUENDRAL_OS_POSIX_LOCAL_DATE_H_
#define QUENDRAL_OS_POSIX_LOCAL_DATE_H_

#include <ctime>

#include "os/os.h"

namespace quendral::os {

// Called first on a measuring thread: a descriptor table of its own, and
// the local days it meets remembered. Both pay with the page streamed while
// files are measured (bench/README.md). Without a table of its own (the
// call fails) the thread works all the same.
void PrepareMeasuring();

// The local date of `time`: localtime_r applies the offset in force at the
// file's own time.
CalendarDate LocalDate(std::time_t time);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_LOCAL_DATE_H_
