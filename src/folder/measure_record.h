// How the folder engine measures one file's record, on whichever thread
// alone has it.
#ifndef QUENDRAL_FOLDER_MEASURE_RECORD_H_
#define QUENDRAL_FOLDER_MEASURE_RECORD_H_

#include <cstdint>
#include <string>

#include "folder/unlisted_files.h"
#include "folder/unlisted_record.h"
#include "os/os.h"

namespace quendral {

// The path of the folder's file `name`, made in `path`.
const std::string& PathOf(const UnlistedRequest& request, const char* name, std::string& path);

// Looks the file up into its record; `last_write`, where given, gets the
// time it was last written. A lookup that fails is the run's failure,
// thrown.
void LookUpRecord(os::Env& env, const UnlistedRequest& request, UnlistedRecord& record,
                  std::string& path, std::int64_t* last_write);

// Opens and closes the file of a record looked up, as proof that it may be
// read. An open that fails for want of handles is the run's failure,
// thrown.
void ProveRecordReadable(os::Env& env, const UnlistedRequest& request, UnlistedRecord& record,
                         std::string& path);

// Both: what a file's row needs to know.
void MeasureRecord(os::Env& env, const UnlistedRequest& request, UnlistedRecord& record,
                   std::string& path);

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_MEASURE_RECORD_H_
