// The files of the target folder that no entry of the filespec names: what
// the "unlisted" key adds to a section.
#ifndef QUENDRAL_PAGE_UNLISTED_FILES_H_
#define QUENDRAL_PAGE_UNLISTED_FILES_H_

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "filespec/run_settings.h"
#include "os/os.h"
#include "page/rows_ahead.h"
#include "page/section_render.h"

namespace quendral {

// The folder is listed once, in batches, and each batch's files are
// measured on the run's workers while the next batch is read: on a large
// folder the listing costs no time of its own. Then the files are sorted by
// name, and their rows made from what was measured.
class UnlistedFiles final : public AddedRows {
 public:
  UnlistedFiles() = default;
  UnlistedFiles(const UnlistedFiles&) = delete;
  UnlistedFiles& operator=(const UnlistedFiles&) = delete;

  // Lists `settings.TargetDir` and keeps its files that no entry of
  // `sections` names (byte for byte after a leading "./", or as the file
  // system compares names), leaving out names that begin with ".", the
  // run's own temporaries, and the page, filespec and template where they
  // lie in that folder; measures them on `ahead`'s workers. A folder that
  // cannot be listed is told on standard error and adds nothing.
  void Find(os::Env& env, const RunSettings& settings, const std::vector<SectionPieces>& sections,
            RowsAhead& ahead);

  std::size_t Pieces() const override { return piece_ends_.size(); }
  std::size_t Bytes() const override { return bytes_; }
  void Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows) const override;

 private:
  class Listing;
  // A file in order of names: the first bytes of its name after what all
  // names share, and its record in `records_`.
  struct SortedFile {
    std::uint64_t key;
    const char* record;
  };

  void Sort(std::size_t common_prefix, std::size_t count);
  static void SortFrom(std::vector<SortedFile>::iterator first,
                       std::vector<SortedFile>::iterator last, std::size_t depth);

  // Blocks of records, one a batch of the listing: a file's facts as
  // measured, then its name and a NUL byte. A block never moves.
  std::deque<std::string> records_;
  std::vector<SortedFile> sorted_;
  std::vector<std::size_t> piece_ends_;  // where each piece of `sorted_` ends
  std::size_t bytes_ = 0;
  // The failures to measure, raised when their file's row is due.
  mutable Mutex mutex_;
  std::map<const char*, std::exception_ptr> failures_ GUARDED_BY(mutex_);
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_UNLISTED_FILES_H_
