// The files a page shows, in page order: what every file published beside
// the page (the sums, for one) reads, so that it shows no file the page
// does not, and lacks none the page shows.
#ifndef QUENDRAL_FOLDER_SHOWN_FILES_H_
#define QUENDRAL_FOLDER_SHOWN_FILES_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "os/os.h"

namespace quendral {

// Where a shown file came from: an entry of the filespec names it, or the
// folder gave it (an upload, outside input).
enum class ShownFrom { kEntry, kFolder };

struct ShownFile {
  // Views into the filespec's text, or the folder engine's records: both
  // outlive the files published with the page.
  std::string_view name;
  std::string_view description;  // the entry's, where it has one
  ShownFrom from = ShownFrom::kEntry;
  // As the row's lookup told it: the size and the last write always; for
  // an entry's file its change time too, and which file it is where
  // stamp.identified() (POSIX). A reader that needs more of a folder's
  // file looks it up.
  os::FileStamp stamp;
};

using ShownFiles = std::vector<ShownFile>;

// What a page gathers of the files it shows: every one (the sums), or at
// least the newest `newest` (a feed), or none.
struct ShownWanted {
  bool all = false;
  std::size_t newest = 0;
  bool any() const { return all || newest != 0; }
};

// Keeps, in their order, the `count` newest of `files` by last write, each
// file once (the earlier of two with the same time first): an entry that
// names a file another entry named (as the system compares names, in
// `env`) is left out. Those left out are older than `count` files kept.
void KeepNewest(os::Env& env, ShownFiles& files, std::size_t count);

// The same, for gathering as rows are made: once `files` holds several
// times `count`, the older are dropped, so that a page of any size holds
// little more than `count` at a time. KeepNewest later gives the same as
// over all of them.
void DropOlderThanNewest(os::Env& env, ShownFiles& files, std::size_t count);

// Appends `more`, which is left empty with its room kept, to `files`.
inline void AppendShown(ShownFiles& files, ShownFiles& more) {
  files.insert(files.end(), more.begin(), more.end());
  more.clear();
}

// Adds `file` to `files` where `wanted` asks for any.
inline void Gather(os::Env& env, const ShownWanted& wanted, ShownFiles& files,
                   const ShownFile& file) {
  if (!wanted.any()) return;
  files.push_back(file);
  if (!wanted.all) DropOlderThanNewest(env, files, wanted.newest);
}

// Appends `more` as AppendShown does, keeping to what `wanted` asks.
inline void AppendShown(os::Env& env, const ShownWanted& wanted, ShownFiles& files,
                        ShownFiles& more) {
  AppendShown(files, more);
  if (!wanted.all && wanted.newest != 0) DropOlderThanNewest(env, files, wanted.newest);
}

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_SHOWN_FILES_H_
