// The folder engine: the files of the target folder that no entry of the
// filespec names, listed, filtered, measured and ordered, for the page to
// make rows of.
#ifndef QUENDRAL_FOLDER_UNLISTED_FILES_H_
#define QUENDRAL_FOLDER_UNLISTED_FILES_H_

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/piece_work.h"
#include "folder/orders.h"
#include "folder/unlisted_record.h"
#include "os/mutex.h"
#include "os/os.h"

namespace quendral {

// What a file section asks of the uploads sent to it.
struct UploadSection {
  bool shown = false;                 // the page shows it: the others take no upload
  std::vector<std::string> patterns;  // the uploads that match go here
  UnlistedOrder order = UnlistedOrder::kName;
  std::size_t keep = 0;  // the first so many shown; 0: all
};

// A row at the head of a section for the upload of the highest version
// among those that match `pattern` (ties: the newest).
struct LatestRequest {
  std::size_t section = 0;  // from 0
  std::string pattern;
  std::string description;
};

// What the run asks of the folder.
struct UnlistedRequest {
  std::string folder;  // the target folder
  // The order where one section takes every upload (the default's).
  UnlistedOrder order = UnlistedOrder::kName;
  // Per file section, in order; an upload goes to the first whose pattern
  // its name matches, else to `default_section` (-1: to none).
  std::vector<UploadSection> sections;
  int default_section = -1;
  // Descriptions by pattern, the first that matches; and latest rows.
  std::vector<std::pair<std::string, std::string>> describe;
  std::vector<LatestRequest> latest;
  std::vector<std::string> ignore;  // shell patterns of names never added
  os::ListedLinks links = os::ListedLinks::kOwnerMatches;
  // A file changed after this time (nanoseconds since 1970 UTC) is still
  // on its way, and left out; 0 for none.
  std::int64_t settled_before_ns = 0;
  // Names left out besides hidden ones (uploads a run could not read).
  std::vector<std::string> left_out;
  // Each file's last write kept, for a feed; latest rows keep them too,
  // to tell the newest of one version.
  bool keep_times = false;
  bool KeepsTimes() const { return keep_times || !latest.empty(); }
  // The paths of the run's own files (the page, the filespec, the
  // template, the sums and their cache): left out where they lie in the
  // folder.
  std::vector<std::string> own_files;

  // More than one section's uploads, or a cut or latest rows: each section
  // is ordered on its own.
  bool Sectioned() const {
    if (!latest.empty()) return true;
    for (const UploadSection& section : sections) {
      if (!section.patterns.empty() || section.keep != 0) return true;
    }
    return false;
  }
  // Some section's order is by time: every file is looked up first.
  bool AnyByTime() const {
    if (!Sectioned()) return RowOf(order).by_time;
    for (const UploadSection& section : sections) {
      if (section.shown && RowOf(section.order).by_time) return true;
    }
    return false;
  }
};

// A file in its order, measured: what its row needs.
struct UnlistedFile {
  // kPresent, kGone (no row, and nothing to tell) or kUnreadable (no row,
  // and a warning).
  Measured state;
  std::string_view name;  // lives as long as the engine
  std::uint64_t size = 0;
  std::int64_t last_write_ns = 0;  // nanoseconds since 1970 UTC
  os::CalendarDate date;
  os::ErrorNumber error = 0;     // kUnreadable's
  std::string_view description;  // by pattern; lives as long as the request
};

// A latest row: the file, by its place in order, and the row's description.
struct LatestFile {
  std::size_t file;
  std::string_view description;
};

// The folder is listed once, in batches, and each batch's files are
// measured on the run's workers while the next batches are read and the
// whole is sorted; the files not yet measured then are measured as their
// rows are made. On a large folder the listing and the sort cost little
// time of their own. In an order by time each batch is only looked up and
// sorted by time as it comes; the batches are merged on the workers once
// the last is in, and the files are opened as their rows are made.
class UnlistedFiles final {
 public:
  // `env` outlives this.
  UnlistedFiles(os::Env& env, UnlistedRequest request) : env_(env), request_(std::move(request)) {}

  // Whether file section `section` (from 0) takes uploads, or latest rows.
  bool Receives(std::size_t section) const {
    if (request_.default_section == static_cast<int>(section)) return true;
    if (section < request_.sections.size() && !request_.sections[section].patterns.empty()) {
      return true;
    }
    for (const LatestRequest& latest : request_.latest) {
      if (latest.section == section) return true;
    }
    return false;
  }
  // The page shows file section `section`: before Find, for each.
  void Show(std::size_t section) { request_.sections.at(section).shown = true; }
  UnlistedFiles(const UnlistedFiles&) = delete;
  UnlistedFiles& operator=(const UnlistedFiles&) = delete;

  // Lists the folder and keeps its files that none of `entry_names` names
  // (byte for byte after a leading "./", or as the file system compares
  // names), leaving out names that begin with ".", those that match an
  // ignored pattern, the request's left-out names and the run's own files;
  // measures them on `workers`, and orders them. A folder that cannot be
  // listed is told on standard error and gives no file.
  // Sends each to its section, leaves out those of sections the page does
  // not show, and cuts each section to its count. Latest patterns and
  // routing patterns that match no file are told as warnings.
  void Find(const std::vector<std::string_view>& entry_names, PieceWorkers& workers);

  // The files of file section `section` (from 0) in order, cut into pieces
  // as a filespec's entries of the same bytes would be.
  std::size_t Pieces(std::size_t section) const { return Cut(section).piece_ends.size(); }
  std::size_t Bytes(std::size_t section) const { return Cut(section).bytes; }
  std::size_t FirstOf(std::size_t section, std::size_t piece) const {
    return piece == 0 ? Cut(section).first : Cut(section).piece_ends[piece - 1];
  }
  std::size_t EndOf(std::size_t section, std::size_t piece) const {
    return Cut(section).piece_ends[piece];
  }
  // The latest rows at the head of `section`, in the request's order.
  const std::vector<LatestFile>& Latest(std::size_t section) const { return Cut(section).latest; }

  // File `i` in order, measured now where it was not yet, on any thread
  // that alone makes its row; `scratch` is the thread's own. A failure to
  // measure it, now or before, is raised. The next few are fetched ahead.
  UnlistedFile Settle(std::size_t i, std::size_t end, std::string& scratch) const;

 private:
  class Listing;

  // A file of a block in an order by time, before the blocks are merged:
  // its time as a key, in halves so that it takes 12 bytes (a million
  // files 4 MiB less than a SortedFile would), and where its record begins
  // in the block.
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
  using AgedBlocks = std::vector<std::vector<AgedFile>*>;
  // A block's bytes of names at most: its records' offsets fit 32 bits
  // (a record takes at most 13.5 times its name's bytes and NUL: its
  // facts and time before a name of one byte).
  static constexpr std::size_t kMostBlockNames = std::size_t{1} << 28;
  static_assert(kMostBlockNames / 2 * (sizeof(UnlistedRecord) + UnlistedRecord::kTimeBytes + 2) <=
                std::uint64_t{1} << 32);
  // Stretches of about this many files are merged at once, up to so many.
  static constexpr std::size_t kMergedAtOnce = 4096;
  static constexpr std::size_t kMergeStretches = 256;

  // Sorts the records of `blocks`, `count` files whose names take `bytes`
  // as entry lines and share `common_prefix` bytes; in an order by time
  // from `by_age`, each block's files with their times as keys, sorted,
  // which it frees, merging them on `workers`.
  void Sort(const std::vector<std::span<char>>& blocks, std::size_t common_prefix,
            std::size_t count, std::size_t bytes, const AgedBlocks& by_age, PieceWorkers* workers);
  void MergeByAge(const std::vector<std::span<char>>& blocks, const AgedBlocks& by_age,
                  std::size_t common_prefix, PieceWorkers& workers);
  // The times before which each stretch of the merge ends, ascending.
  static std::vector<std::uint64_t> StretchEnds(const AgedBlocks& by_age, std::size_t count);
  static void SortByAge(std::vector<AgedFile>& files);
  // Cuts the sorted files into pieces; `all_measured`: none is left to
  // measure as its row is made.
  void CutPieces(bool all_measured);
  // Sectioned: each section's files from `blocks` (in an order by time,
  // from `by_age`) sorted by its own order, the sections one after another.
  void SortSections(const std::vector<std::span<char>>& blocks, const AgedBlocks& by_age,
                    std::size_t common_prefix);
  // Cuts each section to its count, once sorted, measuring files in order
  // until so many are there; then finds the latest rows.
  void KeepAndFindLatest(std::string& scratch);
  void FindLatest(std::string& scratch);
  // Where the files of each section lie in order, and what is cut of them.
  struct SectionCut {
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t bytes = 0;
    std::vector<std::size_t> piece_ends;
    std::vector<LatestFile> latest;
  };
  const SectionCut& Cut(std::size_t section) const {
    static const SectionCut kNone;  // a folder that could not be listed
    return section < cuts_.size() ? cuts_[section] : kNone;
  }
  std::vector<SectionCut> cuts_;
  // Records its failure to measure `record`, raised when its row is due.
  void KeepFailure(const UnlistedRecord* record, std::exception_ptr failure) EXCLUDES(mutex_);

  os::Env& env_;
  UnlistedRequest request_;
  // Blocks of records, one a batch of the listing. A block never moves.
  std::deque<std::string> records_;
  // Written before any row is made: by the listing's thread, or in an
  // order by time by the workers' merge.
  std::unique_ptr<UnlistedRecord*[]> records_in_order_;
  std::size_t files_in_order_ = 0;
  std::size_t bytes_ = 0;  // of all, as entry lines would take
  // The failures to measure, raised when their file's row is due.
  mutable Mutex mutex_;
  std::map<const UnlistedRecord*, std::exception_ptr> failures_ GUARDED_BY(mutex_);
};

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_UNLISTED_FILES_H_
