// The files of the target folder that no entry of the filespec names: what
// the "unlisted" key adds to a section.
#ifndef QUENDRAL_PAGE_UNLISTED_FILES_H_
#define QUENDRAL_PAGE_UNLISTED_FILES_H_

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "filespec/run_settings.h"
#include "os/mutex.h"
#include "os/os.h"
#include "page/rows_ahead.h"
#include "page/section_render.h"

namespace quendral {

// The folder is listed once, in batches, and each batch's files are
// measured on the run's workers while the next batches are read and the
// whole is sorted by name; the files not yet measured then are measured as
// their rows are made. On a large folder the listing and the sort cost
// little time of their own.
class UnlistedFiles final : public AddedRows {
 public:
  UnlistedFiles() = default;
  UnlistedFiles(const UnlistedFiles&) = delete;
  UnlistedFiles& operator=(const UnlistedFiles&) = delete;

  // Lists `settings.TargetDir` and keeps its files that no entry of
  // `sections` names (byte for byte after a leading "./", or as the file
  // system compares names), leaving out names that begin with ".", those
  // that match a pattern of `settings.unlisted_ignore`, the run's own
  // temporaries, and the page, filespec and template where they lie in
  // that folder; measures them on `ahead`'s workers, and orders them as
  // `settings.unlisted_order` says. A folder that cannot be listed is told
  // on standard error and adds nothing.
  void Find(os::Env& env, const RunSettings& settings, const std::vector<SectionPieces>& sections,
            RowsAhead& ahead);

  std::size_t Pieces() const override { return piece_ends_.size(); }
  std::size_t Bytes() const override { return bytes_; }
  void Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
            std::string& scratch) const override;

 private:
  class Listing;
  // A file in its order: its key (the first bytes of its name after what
  // all names share, or of its version key, or its time turned), and its
  // record in `records_`.
  struct SortedFile {
    std::uint64_t key;
    const char* record;
  };

  // Sorts the records of `blocks` in `order`, `count` files whose names
  // take `bytes` as entry lines and share `common_prefix` bytes; in newest
  // order from `by_age`, each block's files with their times as keys,
  // which it frees.
  void Sort(const std::vector<std::string_view>& blocks, UnlistedOrder order,
            std::size_t common_prefix, std::size_t count, std::size_t bytes,
            const std::vector<std::vector<SortedFile>*>& by_age);
  void MergeByAge(const std::vector<std::vector<SortedFile>*>& blocks, std::size_t common_prefix);
  static void SortByVersion(std::vector<SortedFile>& files, std::size_t common_prefix);
  static void SortByAge(std::vector<SortedFile>& files);
  static void SortByVersionFrom(std::vector<SortedFile>::iterator first,
                                std::vector<SortedFile>::iterator last, std::size_t from,
                                std::size_t depth);
  // Cuts the sorted files into pieces; `all_measured`: none is left to
  // measure as its row is made.
  void CutPieces(bool all_measured);
  static void SortFrom(std::vector<SortedFile>::iterator first,
                       std::vector<SortedFile>::iterator last, std::size_t depth);

  // Blocks of records, one a batch of the listing: a file's facts as
  // measured, then its name and a NUL byte. A block never moves.
  std::deque<std::string> records_;
  // Written by the listing's thread before it ends.
  std::vector<const char*> records_in_order_;  // of the files' names
  std::vector<std::size_t> piece_ends_;        // where each piece of them ends
  std::size_t bytes_ = 0;
  // The failures to measure, raised when their file's row is due.
  mutable Mutex mutex_;
  std::map<const char*, std::exception_ptr> failures_ GUARDED_BY(mutex_);
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_UNLISTED_FILES_H_
