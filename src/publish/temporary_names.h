// The names a file being published takes beside the file it replaces:
// ".NAME.quendral-HOST-sN" for slot N, which a later run finds by name,
// without reading the folder (a page kept among a million files), and
// ".NAME.quendral-HOST-PID-XXXXXX" when every slot is in use. HOST tells a
// run of another machine that shares the folder (NFS); NAME is cut so that
// the whole fits the folder's limits.
#ifndef QUENDRAL_PUBLISH_TEMPORARY_NAMES_H_
#define QUENDRAL_PUBLISH_TEMPORARY_NAMES_H_

#include <string>
#include <string_view>

#include "os/os.h"

namespace quendral {

inline constexpr int kTemporarySlots = 8;

class TemporaryNames {
 public:
  // For the file at `target`, in a folder with `status`'s limits, made by
  // the run `run`.
  TemporaryNames(const std::string& target, const os::FileStatus& status,
                 const os::RunIdentity& run);

  std::string Slot(int slot) const;
  // A name of this run's own, `random` its last part.
  std::string Own(unsigned long long random) const;
  // Whether `name` (a name in the folder) is one of these names, a slot's
  // or a process's, made on this machine for this file.
  bool IsOurs(std::string_view name) const;

 private:
  // NAME cut to leave room for `suffix`.
  std::string Name(const std::string& suffix) const;

  std::string folder_part_;  // the target's folder and separator, or nothing
  std::string base_;
  std::string host_;  // the host's tag
  unsigned long process_;
  std::size_t room_;  // for the whole name
};

// True for a name that publishing gives its temporary files.
bool IsPublishingTemporary(std::string_view name);

}  // namespace quendral

#endif  // QUENDRAL_PUBLISH_TEMPORARY_NAMES_H_
