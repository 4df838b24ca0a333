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

// A file being published, a transaction more than a file (not what leveldb's
// WritableFile is, a plain file to append to): made by
// BeginPublishing, given its bytes by Append, then put in place whole by
// Commit. Destroyed uncommitted it is abandoned: the old file keeps what it
// had and nothing is left behind.
class Publication {
 public:
  virtual ~Publication() = default;
  // Adds bytes at the end; best in large blocks. A failure here or at
  // Commit means the file was not published.
  virtual os::ErrorNumber Append(std::string_view data) = 0;
  // Puts the file in place, its bytes on the disk before its name. On
  // failure an old file is as it was (written in place: it may hold part of
  // the new one). Call once; the file is done with either way.
  virtual os::ErrorNumber Commit() = 0;
};

// Who a published file is for.
enum class Audience {
  // Readers: a new file is made as any (the umask, the folder's default
  // ACL), a replacing one with the old one's owner, mode and ACL where the
  // old one is this user's.
  kReaders,
  // This user alone (a cache): readable and writable by its owner only,
  // reached through no link (a link at the path is replaced, never
  // followed), never written in place.
  kOwner,
};

// Failures of publishing's own rules, beside the platforms' error numbers:
// in the range Windows leaves to programs, which no POSIX errno reaches.
// DescribePublishing says what they mean.
inline constexpr os::ErrorNumber kUntrustedLink = 0x20000001;
inline constexpr os::ErrorNumber kOthersFileStays = 0x20000002;
inline constexpr os::ErrorNumber kLockHeld = 0x20000003;
inline constexpr os::ErrorNumber kNoFreeName = 0x20000004;

// How long an in-place write waits for a lock that another process holds
// on the file (a reader may hold one), at most.
inline constexpr double kLockWaitSeconds = 30;

// Begins to publish a file at `path` through `env`. Fails, creating and
// changing nothing, on a missing folder, on an existing entry of this
// user's that this process may not write as a regular file, and on a
// symlink on the way that neither this user nor the administrator owns
// (kUntrustedLink). Another user's file at the path is replaced, never
// written in place (kOthersFileStays where it cannot be). What killed runs
// left beside it is removed first.
os::ErrorNumber BeginPublishing(os::Env& env, const std::string& path,
                                std::unique_ptr<Publication>* file,
                                Audience audience = Audience::kReaders);

// How far CheckPublishable goes.
enum class Check {
  kLookOnly,  // creates, changes and removes nothing
  // Where publishing would make a new file in the folder (no file yet,
  // another user's, a private one), makes one there under a name of this
  // run's own and removes it again: what a check of the whole run asks.
  kProbe,
};

// The check BeginPublishing makes first, alone: whether a file could be
// published at `path`.
os::ErrorNumber CheckPublishable(os::Env& env, const std::string& path,
                                 Audience audience = Audience::kReaders,
                                 Check check = Check::kLookOnly);

// What a failure of publishing at `path` means, in words: the system's,
// or the rule's that refused it, with what to do.
std::string DescribePublishing(os::Env& env, const std::string& path, os::ErrorNumber error);

}  // namespace quendral

#endif  // QUENDRAL_PUBLISH_PUBLISHING_H_
