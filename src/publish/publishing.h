// Publishing a page: readers and crashes see the old page or the whole new
// one. One policy, written once over the Env's primitives (os.h): the new
// page is written into a file of its own beside the page, which takes the
// page's name once it is on the disk; where the page must stay the same
// file, or where no file can be made or renamed beside it, the page is
// written in place at the end instead.
#ifndef QUENDRAL_PUBLISH_PUBLISHING_H_
#define QUENDRAL_PUBLISH_PUBLISHING_H_

#include <memory>
#include <string>
#include <string_view>

#include "os/os.h"

namespace quendral {

// A page being published, in the manner of leveldb's WritableFile: made by
// BeginPublishing, given the page's bytes by Append, then put in place
// whole by Commit. Destroyed uncommitted it is abandoned: the page keeps
// what it had and nothing is left behind.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Adds bytes at the end; best in large blocks. A failure here or at
  // Commit means the page was not published.
  virtual os::ErrorNumber Append(std::string_view data) = 0;
  // Puts the page in place, its bytes on the disk before its name. On
  // failure an old page is as it was (written in place: it may hold part of
  // the new one). Call once; the file is done with either way.
  virtual os::ErrorNumber Commit() = 0;
};

// Begins to publish a page at `path` through `env`. Fails, creating and
// changing nothing, where Env::InspectPage does. What killed runs left
// beside the page is removed first.
os::ErrorNumber BeginPublishing(os::Env& env, const std::string& path,
                                std::unique_ptr<WritableFile>* page);

// The check BeginPublishing makes first, alone: whether a page could be
// published at `path`. Creates, changes and removes nothing.
os::ErrorNumber CheckPublishable(os::Env& env, const std::string& path);

}  // namespace quendral

#endif  // QUENDRAL_PUBLISH_PUBLISHING_H_
