// Publishing a file (the page, or any other the run writes): readers and
// crashes see the old file or the whole new one. One policy for every
// platform, over the Env's generic calls (publishing.cpp says what it
// decides); the new file is written into a file of its own beside the old,
// which takes its name once it is on the disk, or, where the old file must
// stay the same file or nothing can be made or renamed beside it, the old
// file is written in place at the end.
#ifndef QUENDRAL_PUBLISH_PUBLISHING_H_
#define QUENDRAL_PUBLISH_PUBLISHING_H_

#include <memory>
#include <string>
#include <string_view>

#include "os/os.h"
#include "publish/temporary_names.h"

namespace quendral {

// A file being published, in the manner of leveldb's WritableFile: made by
// BeginPublishing, given its bytes by Append, then put in place whole by
// Commit. Destroyed uncommitted it is abandoned: the old file keeps what it
// had and nothing is left behind.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Adds bytes at the end; best in large blocks. A failure here or at
  // Commit means the file was not published.
  virtual os::ErrorNumber Append(std::string_view data) = 0;
  // Puts the file in place, its bytes on the disk before its name. On
  // failure an old file is as it was (written in place: it may hold part of
  // the new one). Call once; the file is done with either way.
  virtual os::ErrorNumber Commit() = 0;
};

// Begins to publish a file at `path` through `env`. Fails, creating and
// changing nothing, on a missing folder and on an existing entry that this
// process may not write as a regular file. What killed runs left beside
// it is removed first.
os::ErrorNumber BeginPublishing(os::Env& env, const std::string& path,
                                std::unique_ptr<WritableFile>* page);

// The check BeginPublishing makes first, alone: whether a file could be
// published at `path`. Creates, changes and removes nothing.
os::ErrorNumber CheckPublishable(os::Env& env, const std::string& path);

}  // namespace quendral

#endif  // QUENDRAL_PUBLISH_PUBLISHING_H_
