// The files of the target folder that no entry of the filespec names: what
// the "unlisted" key adds to a section.
#ifndef QUENDRAL_PAGE_UNLISTED_FILES_H_
#define QUENDRAL_PAGE_UNLISTED_FILES_H_

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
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
// little time of their own. In newest order each batch is only looked up
// and sorted by time as it comes; the batches are merged on the workers
// once the last is in, and the files are opened as their rows are made.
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
  // A file of a block in newest order, before the blocks are merged: its
  // time as a key, in halves so that it takes 12 bytes (a million files
  // 4 MiB less than a SortedFile would), and where its record begins in
  // the block.
  struct AgedFile {
    std::uint32_t key_high;
    std::uint32_t key_low;
    std::uint32_t at;
    std::uint64_t Key() const { return std::uint64_t{key_high} << 32 | key_low; }
    void SetKey(std::uint64_t key) {
      key_high = static_cast<std::uint32_t>(key >> 32);
      key_low = static_cast<std::uint32_t>(key);
    }
  };
  // A block's bytes of names at most: its records' offsets fit 32 bits
  // (a record takes at most eight times its name's bytes and NUL).
  static constexpr std::size_t kMostBlockNames = std::size_t{1} << 29;

  // Sorts the records of `blocks` in `order`, `count` files whose names
  // take `bytes` as entry lines and share `common_prefix` bytes; in newest
  // order from `by_age`, each block's files with their times as keys,
  // sorted, which it frees, merging them on `ahead`'s workers.
  void Sort(const std::vector<std::string_view>& blocks, UnlistedOrder order,
            std::size_t common_prefix, std::size_t count, std::size_t bytes,
            const std::vector<std::vector<AgedFile>*>& by_age, RowsAhead* ahead);
  // Merges the files of `by_age`, each block's sorted by age, on `ahead`'s
  // workers; `blocks` holds their records.
  void MergeByAge(const std::vector<std::string_view>& blocks,
                  const std::vector<std::vector<AgedFile>*>& by_age, std::size_t common_prefix,
                  RowsAhead& ahead);
  // The times before which each stretch of the merge ends, ascending.
  static std::vector<std::uint64_t> StretchEnds(const std::vector<std::vector<AgedFile>*>& by_age,
                                                std::size_t count);
  // Stretches of about this many files are merged at once, up to so many.
  static constexpr std::size_t kMergedAtOnce = 4096;
  static constexpr std::size_t kMergeStretches = 256;
  static void SortByVersion(std::vector<SortedFile>& files, std::size_t common_prefix);
  static void SortByAge(std::vector<AgedFile>& files);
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
  // Written before any row is made: by the listing's thread, or in newest
  // order by the workers' merge.
  std::unique_ptr<const char*[]> records_in_order_;  // of the files' names
  std::size_t files_in_order_ = 0;
  std::vector<std::size_t> piece_ends_;  // where each piece of them ends
  std::size_t bytes_ = 0;
  // The failures to measure, raised when their file's row is due.
  mutable Mutex mutex_;
  std::map<const char*, std::exception_ptr> failures_ GUARDED_BY(mutex_);
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_UNLISTED_FILES_H_
