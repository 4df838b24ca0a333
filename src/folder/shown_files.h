// The files a page shows, in page order: what every file published beside
// the page (the sums, for one) reads, so that it shows no file the page
// does not, and lacks none the page shows.
#ifndef QUENDRAL_FOLDER_SHOWN_FILES_H_
#define QUENDRAL_FOLDER_SHOWN_FILES_H_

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
  // As the row's lookup told it. The size always; for an entry's file its
  // times too, and which file it is where stamp.identified() (POSIX). A
  // folder's file carries its size alone, since its record keeps no time:
  // a reader that needs more looks the file up.
  os::FileStamp stamp;
};

using ShownFiles = std::vector<ShownFile>;

// Appends `more`, which is left empty, to `files`.
inline void AppendShown(ShownFiles& files, ShownFiles& more) {
  if (files.empty()) {
    files.swap(more);
    return;
  }
  files.insert(files.end(), more.begin(), more.end());
  more.clear();
}

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_SHOWN_FILES_H_
