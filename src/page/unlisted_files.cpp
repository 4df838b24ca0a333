#include "page/unlisted_files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "base/errors.h"
#include "folder/folder_names.h"
#include "folder/name_order.h"
#include "os/path.h"
#include "page/file_facts.h"
#include "sums/checksum_cache.h"
#include "sums/found_files.h"

namespace quendral {

namespace {

// A record: what measuring found, the size (an unreadable file's error
// number), the date, then the name.
// kLookedUp: a regular file whose facts the lookup gave, not yet opened.
enum class Measured : char { kNotYet, kLookedUp, kPresent, kGone, kUnreadable, kFailed };
constexpr std::size_t kSizeAt = 1;
constexpr std::size_t kYearAt = kSizeAt + sizeof(std::uint64_t);
constexpr std::size_t kMonthAt = kYearAt + sizeof(std::int32_t);
constexpr std::size_t kDayAt = kMonthAt + 1;
constexpr std::size_t kNameAt = kDayAt + 1;

const char* NameOf(const char* record) { return record + kNameAt; }
Measured StateOf(const char* record) { return static_cast<Measured>(record[0]); }

void WriteFacts(char* record, const os::EntryInfo& entry) {
  record[0] = static_cast<char>(Measured::kPresent);
  const std::int32_t year = entry.last_write.year;
  std::memcpy(record + kSizeAt, &entry.size, sizeof entry.size);
  std::memcpy(record + kYearAt, &year, sizeof year);
  record[kMonthAt] = static_cast<char>(entry.last_write.month);
  record[kDayAt] = static_cast<char>(entry.last_write.day);
}

void WriteUnreadable(char* record, os::ErrorNumber error) {
  record[0] = static_cast<char>(Measured::kUnreadable);
  const auto stored = static_cast<std::uint64_t>(static_cast<std::int64_t>(error));
  std::memcpy(record + kSizeAt, &stored, sizeof stored);
}

os::ErrorNumber UnreadableError(const char* record) {
  std::uint64_t stored = 0;
  std::memcpy(&stored, record + kSizeAt, sizeof stored);
  return static_cast<os::ErrorNumber>(static_cast<std::int64_t>(stored));
}

void ReadFacts(const char* record, std::uint64_t* size, os::CalendarDate* date) {
  std::int32_t year = 0;
  std::memcpy(size, record + kSizeAt, sizeof *size);
  std::memcpy(&year, record + kYearAt, sizeof year);
  *date = os::CalendarDate{year, record[kMonthAt], record[kDayAt]};
}

// Waits for every chunk of a list whose work makes no rows; a chunk's
// failure (no memory, say) is raised.
void AwaitEveryChunk(RowsAhead::List& list) {
  while (!list.Done()) {
    RowsAhead::Rows& rows = list.Take();
    if (rows.failure) std::rethrow_exception(rows.failure);
  }
}

const char* NextRecord(const char* record) {
  const char* name = NameOf(record);
  return name + std::strlen(name) + 1;
}

// Records fetched ahead of the one whose row is made.
constexpr std::size_t kFetchAhead = 8;

void Prefetch(const char* record) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(record);
  __builtin_prefetch(record + kNameAt + 32);  // a long name's next line
#else
  (void)record;
#endif
}

// The path of the folder's file `name`, made in `path`.
const std::string& PathOf(const RunSettings& settings, const char* name, std::string& path) {
  return os::JoinPath(settings.TargetDir, name, path);
}

// A file changed a moment ago ("unlisted_min_age") may still be on its way,
// written under its own name (scp, sftp, a web form): it waits for a later
// run. Its change time tells where the system keeps one, since an upload
// may set its last write time (scp -p) but not that.
bool StillOnItsWay(const RunSettings& settings, const os::EntryInfo& entry) {
  if (settings.unlisted_settled_before_ns == 0) return false;
  const std::int64_t changed = entry.change_ns != 0 ? entry.change_ns : entry.last_write_ns;
  return changed > settings.unlisted_settled_before_ns;
}

// Looks the file of `record` up into it, on any thread that alone has it;
// `last_write`, where given, gets the time it was last written. A lookup
// that fails is the run's failure, thrown.
void LookUpRecord(os::Env& env, const RunSettings& settings, const char* record, std::string& path,
                  std::int64_t* last_write) {
  char* facts = const_cast<char*>(record);  // a block's own bytes
  PathOf(settings, NameOf(record), path);
  os::EntryInfo entry;
  if (os::ErrorNumber error =
          env.LookUp(path, settings.TargetDir.size() + 1, os::Ask::kFacts, &entry)) {
    RaiseLookUpFailure(env, path, error);
  }
  if (!os::IsExistingFile(entry) || StillOnItsWay(settings, entry)) {
    facts[0] = static_cast<char>(Measured::kGone);
    return;
  }
  WriteFacts(facts, entry);
  if (last_write != nullptr) *last_write = entry.last_write_ns;
  // A FIFO, a socket or a device is never opened, as for a listed file.
  if (entry.kind == os::EntryKind::kRegularFile) facts[0] = static_cast<char>(Measured::kLookedUp);
}

// Opens and closes the file of a record looked up, as proof that it may be
// read. Whoever uploads may leave a file that this run may not open, or
// delete it meanwhile: neither stops the page. An open that fails for want
// of handles is the run's failure, thrown.
void ProveRecordReadable(os::Env& env, const RunSettings& settings, const char* record,
                         std::string& path) {
  char* facts = const_cast<char*>(record);
  PathOf(settings, NameOf(record), path);
  const os::ErrorNumber error =
      env.CheckAccess(path, os::Access::kRead, settings.TargetDir.size() + 1);
  if (error == 0) {
    facts[0] = static_cast<char>(Measured::kPresent);
    return;
  }
  switch (env.ClassifyError(error)) {
    case os::ErrorCause::kFileNotFound:
      facts[0] = static_cast<char>(Measured::kGone);
      return;
    case os::ErrorCause::kTooManyOpenFiles:
      RaiseOpenFailure(env, path, error);
    default:
      WriteUnreadable(facts, error);
  }
}

// Both: what a file's row needs to know.
void MeasureRecord(os::Env& env, const RunSettings& settings, const char* record,
                   std::string& path) {
  LookUpRecord(env, settings, record, path, nullptr);
  if (StateOf(record) == Measured::kLookedUp) ProveRecordReadable(env, settings, record, path);
}

// An entry "./NAME" names the file NAME of the folder, as the path it
// makes does.
std::string_view WithoutDotFolder(std::string_view name) {
  if (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == os::kPathSeparator)) {
    return name.substr(2);
  }
  return name;
}

// The names, as the file system compares them, that the folder's listing
// leaves out besides hidden ones: every entry's, and the run's own files
// where they lie in the folder.
std::vector<std::string> NamesLeftOut(os::Env& env, const RunSettings& settings,
                                      const std::vector<SectionPieces>& sections) {
  std::vector<std::string> keys;
  for (const SectionPieces& section : sections) {
    ForEachEntryName(section, [&](std::string_view name) {
      keys.push_back(env.NameKey(WithoutDotFolder(name), false));
    });
  }
  const std::string cache =
      settings.Checksums.empty() ? "" : CachePathFor(settings.Checksums, settings.checksums_cache);
  for (const std::string* own : {&settings.PageName, &settings.FileSpecName, &settings.TemplateName,
                                 &settings.Checksums, &cache}) {
    if (!own->empty() && os::SameEntry(env, os::FolderOf(*own), settings.TargetDir)) {
      keys.push_back(env.NameKey(os::BaseNameOf(*own), false));
    }
  }
  for (const std::string& name : settings.unlisted_left_out) {
    keys.push_back(env.NameKey(name, true));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> IgnoredKeys(os::Env& env, const RunSettings& settings) {
  std::vector<std::string> keys;
  for (const std::string& pattern : settings.unlisted_ignore)
    keys.push_back(env.NameKey(pattern, false));
  return keys;
}

os::ListedLinks ListedLinksOf(UnlistedLinks links) {
  switch (links) {
    case UnlistedLinks::kAll:
      return os::ListedLinks::kAll;
    case UnlistedLinks::kNone:
      return os::ListedLinks::kNone;
    default:
      return os::ListedLinks::kOwnerMatches;
  }
}

// Eight bytes of `name` from `from` as a number that orders as the bytes do;
// a name that ends first is padded with zeros, below every byte of a name.
std::uint64_t KeyOf(const char* name, std::size_t from) {
  std::uint64_t key = 0;
  std::size_t i = 0;
  for (; i < 8 && name[from + i] != '\0'; ++i) {
    key = (key << 8) | static_cast<unsigned char>(name[from + i]);
  }
  return i == 0 ? 0 : key << (8 * (8 - i));  // a shift of 64 would be no shift at all
}

}  // namespace

// The listing, on a thread of its own where one can be had: each batch of
// names becomes a block of records, and once the folder is read the records
// are sorted there too. Meanwhile the calling thread has the blocks measured
// on the workers in the order listed; what is left when the sort is done is
// measured as the rows are made, in order of names. So on a large folder the
// kernel's listing, the sort and the measuring overlap, and the rows are
// written while the last files are measured, as for a filespec. In newest
// order, where every row waits for the listing, the listing thread only
// lists: the calling thread makes each batch's records and sorts each
// block by its times while the workers look up the next, and merges the
// blocks once the folder is read.
class UnlistedFiles::Listing {
 public:
  Listing(UnlistedFiles& files, os::Env& env, const RunSettings& settings,
          std::vector<std::string> left_out)
      : files_(files),
        env_(env),
        settings_(settings),
        left_out_(std::move(left_out)),
        ignored_(IgnoredKeys(env, settings)) {}
  // Waits for the thread; a listing abandoned is read to its end.
  ~Listing() {
    {
      MutexLock lock(&mutex_);
      abandoned_ = true;
    }
    thread_.reset();
  }

  // Lists and sorts on a thread of its own; false when none can be had.
  bool Start() {
    try {
      return env_.StartThread([this] { Run(); }, os::ThreadUse::kGeneral, &thread_) == 0;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Once listed: it gave no file at all.
  bool Empty() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return empty_;
  }

  // Lists and sorts on this thread.
  void Run() {
    std::exception_ptr failure;
    os::ErrorNumber error = 0;
    bool any = false;
    try {
      error = env_.ListFiles(settings_.TargetDir, ListedLinksOf(settings_.unlisted_symlinks),
                             [this, &any](std::string_view names) {
                               any = true;
                               Add(names);
                             });
      if (error == 0 && !ByAge()) Sort(nullptr);
    } catch (...) {
      failure = std::current_exception();  // no memory, say
    }
    MutexLock lock(&mutex_);
    ended_ = true;
    empty_ = !any;
    error_ = error;
    failure_ = failure;
    changed_.SignalAll();
  }

  // Measures the blocks listed, in turn, until the sort is done; true when
  // that left none to measure. In newest order no row can be made before
  // every time is known: each block is only looked up, all of them, and
  // sorted by its times while the workers look up the next.
  bool MeasureWhileListing(RowsAhead& ahead) {
    Block* unsorted = nullptr;  // looked up, not yet sorted
    const auto sort_looked_up = [&unsorted] {
      if (unsorted != nullptr) SortBlockByAge(*unsorted);
      unsorted = nullptr;
    };
    for (std::size_t next = 0;; ++next) {
      if (Listed(next) == nullptr) sort_looked_up();  // while the kernel lists it
      bool all_measured = false;
      Block* block = NextToMeasure(next, &all_measured);
      if (block == nullptr) {
        sort_looked_up();
        return all_measured;
      }
      if (!ByAge()) {
        Measure(*block, Pass::kMeasure, ahead, [] {});
        continue;
      }
      MakeRecords(*block);
      if (block->records.empty()) continue;  // none kept
      Measure(*block, Pass::kLookUp, ahead, [&] {
        sort_looked_up();
        if (Block* after = Listed(next + 1)) MakeRecords(*after);
      });
      unsorted = block;
    }
  }

  // Once the thread ended: the listing's error, or its failure raised.
  // Files ordered by age are sorted here, once all are measured.
  os::ErrorNumber Finish(RowsAhead& ahead) {
    thread_.reset();
    {
      MutexLock lock(&mutex_);
      if (failure_) std::rethrow_exception(failure_);
      if (error_ != 0) return error_;
    }
    if (Empty()) {
      // An empty folder is the one sign of a share that is not mounted.
      Diagnose(env_, "target folder \"" + settings_.TargetDir +
                         "\" holds no files (is a share not mounted?)");
    }
    if (ByAge()) Sort(&ahead);
    MutexLock lock(&mutex_);
    for (Block& block : blocks_) files_.records_.push_back(std::move(block.records));
    // What measuring needed goes with the times the sort freed: the memory
    // they shared is whole again for the rows.
    blocks_.clear();
    return 0;
  }

  // Newest order: the sort needs every file looked up first.
  bool ByAge() const { return settings_.unlisted_order == UnlistedOrder::kNewest; }

 private:
  struct Block {
    std::string names;  // as listed, in newest order, until made records
    std::string records;
    std::vector<std::size_t> piece_ends;   // where each piece of records ends
    std::vector<std::size_t> piece_files;  // how many files come before each piece
    std::size_t files = 0;
    // In newest order, each file's last write time as a key, sorted by
    // them once all are known, until the blocks are merged.
    std::vector<AgedFile> by_age;
  };
  // Block `block`, where the listing has given it yet.
  Block* Listed(std::size_t block) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return block < blocks_.size() ? &blocks_[block] : nullptr;
  }

  // Waits for block `next`; none once the sort is done (once the listing
  // ended, in newest order), and `all_measured` then says whether every
  // block was.
  Block* NextToMeasure(std::size_t next, bool* all_measured) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    while (next == blocks_.size() && !ended_) changed_.Wait(&mutex_);
    const bool listed = ended_ && error_ == 0 && !failure_;
    if (ended_ && (next == blocks_.size() || !listed || !ByAge())) {
      *all_measured = next == blocks_.size();
      return nullptr;
    }
    return &blocks_[next];
  }

  // What the workers do to a block's files: measure them, or only look
  // them up.
  enum class Pass { kMeasure, kLookUp };

  void Add(std::string_view names) {
    {
      MutexLock lock(&mutex_);
      if (abandoned_) return;
    }
    if (names.size() > kMostBlockNames) {
      // Halves, each of whole names.
      const std::size_t half = names.find('\0', names.size() / 2) + 1;
      Add(names.substr(0, half));
      Add(names.substr(half));
      return;
    }
    Block block;
    if (ByAge()) {
      // Made into records beside the lookups: in this order every row
      // waits for the listing, which then only lists.
      TakeSpareNames(block.names, names.size());
      block.names.assign(names);
    } else {
      MakeRecords(block, names);
      if (block.records.empty()) return;
    }
    MutexLock lock(&mutex_);
    blocks_.push_back(std::move(block));  // a deque: the blocks before stay put
    changed_.SignalAll();
  }

  // Room for `size` bytes of names in `names`, from the spare room where
  // some is large enough; room too small stays spare.
  void TakeSpareNames(std::string& names, std::size_t size) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    for (std::size_t i = 0; i < spare_names_.size(); ++i) {
      if (spare_names_[i].capacity() >= size) {
        names = std::move(spare_names_[i]);
        spare_names_.erase(spare_names_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  // Makes the records of a block listed in newest order, and keeps the
  // room of its names for a later batch.
  void MakeRecords(Block& block) {
    if (block.names.empty()) return;
    std::string names = std::move(block.names);
    block.names = std::string();
    MakeRecords(block, names);
    names.clear();
    MutexLock lock(&mutex_);
    spare_names_.push_back(std::move(names));
  }

  // Makes `block`'s records, of the files of `names` that are kept.
  void MakeRecords(Block& block, std::string_view names) {
    // Room for every name of the batch kept, and no more: a block stays
    // until the run ends.
    const auto in_batch = static_cast<std::size_t>(std::count(names.begin(), names.end(), '\0'));
    block.records.reserve(names.size() + in_batch * kNameAt);
    // A few files on a slow file system are measured a piece each.
    const std::size_t piece_bytes = PieceBytesFor(names.size());
    std::size_t piece_start = 0;
    std::size_t piece_names = 0;  // bytes of the piece's names
    std::size_t files = 0;
    block.piece_files.push_back(0);
    for (std::size_t at = 0; at < names.size();) {
      const std::string_view name(names.data() + at);
      at += name.size() + 1;
      if (!Kept(name)) continue;
      block.records.append(kNameAt, static_cast<char>(Measured::kNotYet));
      block.records.append(name);
      block.records.push_back('\0');
      ++files;
      Share(name);
      piece_names += name.size() + 2;  // as an entry line takes
      if (piece_names >= piece_bytes) {
        piece_start = block.records.size();
        block.piece_ends.push_back(piece_start);
        block.piece_files.push_back(files);
        piece_names = 0;
      }
    }
    if (block.records.size() > piece_start) block.piece_ends.push_back(block.records.size());
    block.files = files;
  }

  bool Kept(std::string_view name) const {
    // Hidden names, publishing's temporaries among them, are no uploads.
    if (name.empty() || name[0] == '.') return false;
    if (ignored_.empty() && left_out_.empty()) return true;
    const std::string key = env_.NameKey(name, true);
    for (const std::string& pattern : ignored_) {
      if (MatchesPattern(pattern, key)) return false;
    }
    return !std::binary_search(left_out_.begin(), left_out_.end(), key);
  }

  void Share(std::string_view name) {
    ++count_;
    bytes_ += name.size() + 2;  // an entry and CR LF
    if (count_ == 1) {
      first_.assign(name);  // the batch's bytes do not outlive it
      common_prefix_ = name.size();
      return;
    }
    std::size_t i = 0;
    while (i < common_prefix_ && i < name.size() && name[i] == first_[i]) ++i;
    common_prefix_ = i;
  }

  // Sorts the records of every block into the files' order of names. The
  // workers write facts into the records meanwhile, and never their names.
  // In newest order, with `ahead`'s workers merging.
  void Sort(RowsAhead* ahead) {
    std::vector<std::string_view> blocks;
    std::vector<std::vector<AgedFile>*> by_age;
    {
      MutexLock lock(&mutex_);
      for (Block& block : blocks_) {
        blocks.push_back(block.records);
        if (ByAge()) by_age.push_back(&block.by_age);
      }
    }
    files_.Sort(blocks, settings_.unlisted_order, common_prefix_, count_, bytes_, by_age, ahead);
  }

  // A block's files newest first by their times alone (a time turned so
  // that later is less; a file not found, which has no row, last).
  static void SortBlockByAge(Block& block) {
    for (AgedFile& file : block.by_age) {
      const char* record = block.records.data() + file.at;
      // Looked up: a regular file to open yet, or a special one, never opened.
      const bool found =
          StateOf(record) == Measured::kLookedUp || StateOf(record) == Measured::kPresent;
      file.SetKey(found ? ~(file.Key() ^ (std::uint64_t{1} << 63)) : ~std::uint64_t{0});
    }
    SortByAge(block.by_age);
  }

  // Does `pass` to the files of `block` on the workers, and `meanwhile`
  // on this thread.
  void Measure(Block& block, Pass pass, RowsAhead& ahead, const std::function<void()>& meanwhile) {
    if (pass == Pass::kLookUp) block.by_age.resize(block.files);
    RowsAhead::List measuring(
        ahead, block.piece_ends.size(), std::vector<std::size_t>{},
        LocalGroup(block.records.size(), block.piece_ends.size()),
        block.records.size() >= kParallelFrom,
        [this, &block, pass](std::size_t first, std::size_t end, RowsAhead::Rows&,
                             std::string& path) {
          for (std::size_t piece = first; piece < end; ++piece) {
            const std::size_t start = piece == 0 ? 0 : block.piece_ends[piece - 1];
            // Each piece's own times: no other thread writes them.
            AgedFile* by_age =
                pass == Pass::kLookUp ? block.by_age.data() + block.piece_files[piece] : nullptr;
            MeasurePiece(block.records.data(), start, block.piece_ends[piece], path, by_age);
          }
        });
    meanwhile();
    AwaitEveryChunk(measuring);
  }

  // Measures the files of the records from byte `start` to `end` of
  // `records`, on any thread; where `by_age` is given (newest order), only
  // looks them up and keeps each one's time and place there: they are
  // opened as their rows are made, once the sort is done, beside the
  // writing of the page.
  void MeasurePiece(const char* records, std::size_t start, std::size_t end, std::string& path,
                    AgedFile* by_age) {
    for (const char* record = records + start; record < records + end;
         record = NextRecord(record)) {
      try {
        if (by_age != nullptr) {
          std::int64_t last_write = 0;
          LookUpRecord(env_, settings_, record, path, &last_write);
          by_age->at = static_cast<std::uint32_t>(record - records);
          (by_age++)->SetKey(static_cast<std::uint64_t>(last_write));
        } else {
          MeasureRecord(env_, settings_, record, path);
        }
      } catch (const Exception&) {
        // Raised when its row is due; no memory ends the chunk at once.
        const_cast<char*>(record)[0] = static_cast<char>(Measured::kFailed);
        MutexLock lock(&files_.mutex_);
        files_.failures_[record] = std::current_exception();
      }
    }
  }

  UnlistedFiles& files_;
  os::Env& env_;
  const RunSettings& settings_;
  const std::vector<std::string> left_out_;
  // The patterns of "unlisted_ignore" as the file system compares names
  // (upper-cased on Windows), matched against names in the same form.
  const std::vector<std::string> ignored_;
  // Whoever makes the records' own: the listing thread, or in newest order
  // the calling thread.
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::string first_;
  std::size_t common_prefix_ = 0;

  Mutex mutex_;
  CondVar changed_;  // a block listed, or the end
  std::deque<Block> blocks_ GUARDED_BY(mutex_);
  std::vector<std::string> spare_names_ GUARDED_BY(mutex_);  // room for a batch's names
  bool ended_ GUARDED_BY(mutex_) = false;                    // listed and sorted, or failed
  bool empty_ GUARDED_BY(mutex_) = false;                    // the folder gave no file at all
  bool abandoned_ GUARDED_BY(mutex_) = false;
  os::ErrorNumber error_ GUARDED_BY(mutex_) = 0;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  std::unique_ptr<os::Thread> thread_;  // last: its end waits for Run
};

void UnlistedFiles::Find(os::Env& env, const RunSettings& settings,
                         const std::vector<SectionPieces>& sections, RowsAhead& ahead) {
  Listing listing(*this, env, settings, NamesLeftOut(env, settings, sections));
  if (!listing.Start()) listing.Run();
  const bool all_measured = listing.MeasureWhileListing(ahead);
  const os::ErrorNumber error = listing.Finish(ahead);
  if (error != 0) {
    // Nothing was sorted: no piece is cut, and no failure is due.
    Diagnose(env, "cannot list target folder \"" + settings.TargetDir +
                      "\" for its unlisted files: " + env.DescribeError(error) +
                      "; none are added");
    MutexLock lock(&mutex_);
    failures_.clear();
    return;
  }
  // In newest order the files are yet to be opened.
  CutPieces(all_measured && !listing.ByAge());
}

void UnlistedFiles::Sort(const std::vector<std::string_view>& blocks, UnlistedOrder order,
                         std::size_t common_prefix, std::size_t count, std::size_t bytes,
                         const std::vector<std::vector<AgedFile>*>& by_age, RowsAhead* ahead) {
  bytes_ = bytes;
  if (order == UnlistedOrder::kNewest) {
    MergeByAge(blocks, by_age, common_prefix, *ahead);
    return;
  }
  std::vector<SortedFile> sorted;
  sorted.reserve(count);
  for (std::string_view block : blocks) {
    for (const char* record = block.data(); record < block.data() + block.size();
         record = NextRecord(record)) {
      sorted.push_back(SortedFile{0, record});
    }
  }
  if (order == UnlistedOrder::kVersion) {
    SortByVersion(sorted, common_prefix);
  } else {
    SortFrom(sorted.begin(), sorted.end(), common_prefix);
  }
  // The keys are of no more use: the rows are made beside half the memory.
  records_in_order_.reset(new const char*[sorted.size()]);
  files_in_order_ = sorted.size();
  for (std::size_t i = 0; i < sorted.size(); ++i) records_in_order_[i] = sorted[i].record;
}

void UnlistedFiles::MergeByAge(const std::vector<std::string_view>& blocks,
                               const std::vector<std::vector<AgedFile>*>& by_age,
                               std::size_t common_prefix, RowsAhead& ahead) {
  // The blocks, each sorted by its times, are merged a stretch of times at a
  // time, each stretch on a worker into its place in the order: no time is
  // split between stretches, and the files of one time, from every block,
  // are sorted by name together.
  std::size_t count = 0;
  for (const std::vector<AgedFile>* files : by_age) count += files->size();
  const std::vector<std::uint64_t> ends = StretchEnds(by_age, count);
  // Where stretch `s` begins in block `b`: at its first file of a time at
  // or after the stretch's first.
  const auto start = [&](std::size_t s, std::size_t b) -> std::size_t {
    const std::vector<AgedFile>& files = *by_age[b];
    if (s == 0 || s > ends.size()) return s == 0 ? 0 : files.size();
    return static_cast<std::size_t>(
        std::lower_bound(files.begin(), files.end(), ends[s - 1],
                         [](const AgedFile& file, std::uint64_t key) { return file.Key() < key; }) -
        files.begin());
  };
  // Written by the workers, each stretch where it belongs: no page is
  // touched before.
  records_in_order_.reset(new const char*[count]);
  files_in_order_ = count;
  const auto merge = [&](std::size_t first, std::size_t end, RowsAhead::Rows&, std::string&) {
    std::vector<SortedFile> stretch;
    for (std::size_t s = first; s < end; ++s) {
      stretch.clear();
      std::size_t place = 0;  // after every file of the stretches before
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t from = start(s, b);
        place += from;
        for (std::size_t i = from, to = start(s + 1, b); i < to; ++i) {
          const AgedFile& file = (*by_age[b])[i];
          stretch.push_back(SortedFile{file.Key(), blocks[b].data() + file.at});
        }
      }
      std::sort(stretch.begin(), stretch.end(),
                [](const SortedFile& x, const SortedFile& y) { return x.key < y.key; });
      for (auto same = stretch.begin(); same != stretch.end();) {
        const auto next = std::find_if(same, stretch.end(),
                                       [&](const SortedFile& f) { return f.key != same->key; });
        // Files of one time (many, where a file system keeps coarse times
        // and the files came in at once) by name.
        if (next - same > 1) SortFrom(same, next, common_prefix);
        same = next;
      }
      for (const SortedFile& file : stretch) records_in_order_[place++] = file.record;
    }
  };
  RowsAhead::List merging(ahead, ends.size() + 1, std::vector<std::size_t>{}, 1,
                          count >= kParallelFrom, merge);
  AwaitEveryChunk(merging);
  for (std::vector<AgedFile>* files : by_age) std::vector<AgedFile>().swap(*files);
}

std::vector<std::uint64_t> UnlistedFiles::StretchEnds(
    const std::vector<std::vector<AgedFile>*>& by_age, std::size_t count) {
  // Times sampled evenly from every block, and of them the ones that cut
  // the files into stretches of about the same size; a time that many
  // files have makes one stretch.
  const std::size_t stretches = std::clamp<std::size_t>(count / kMergedAtOnce, 1, kMergeStretches);
  if (stretches == 1) return {};
  std::vector<std::uint64_t> samples;
  for (const std::vector<AgedFile>* files : by_age) {
    for (std::size_t i = 1; i <= stretches && !files->empty(); ++i) {
      samples.push_back((*files)[i * files->size() / (stretches + 1)].Key());
    }
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::uint64_t> ends;
  for (std::size_t i = 1; i < stretches; ++i) {
    const std::uint64_t end = samples[i * samples.size() / stretches];
    if (ends.empty() || end > ends.back()) ends.push_back(end);
  }
  return ends;
}

void UnlistedFiles::SortByVersion(std::vector<SortedFile>& files, std::size_t common_prefix) {
  // From where the names part (outside runs of digits and suffixes).
  if (files.empty()) return;
  SortByVersionFrom(files.begin(), files.end(),
                    VersionFrom(NameOf(files.front().record), common_prefix), 0);
}

void UnlistedFiles::SortByVersionFrom(std::vector<SortedFile>::iterator first,
                                      std::vector<SortedFile>::iterator last, std::size_t from,
                                      std::size_t depth) {
  // By eight bytes of the version keys at a time, as SortFrom sorts by the
  // names' bytes (a key that ended is zeros, before every key that goes
  // on); files whose whole keys are the same by their names.
  for (auto file = first; file != last; ++file) {
    file->key = VersionPrefix(NameOf(file->record), from, depth);
  }
  std::sort(first, last, [](const SortedFile& a, const SortedFile& b) { return a.key < b.key; });
  while (first != last) {
    auto same = std::find_if(first, last, [&](const SortedFile& f) { return f.key != first->key; });
    if (same - first > 1) {
      const bool goes_on = std::any_of(first, same, [&](const SortedFile& f) {
        bool more = false;
        VersionPrefix(NameOf(f.record), from, depth, &more);
        return more;
      });
      if (goes_on) {
        SortByVersionFrom(first, same, from, depth + 8);
      } else {
        std::sort(first, same, [from](const SortedFile& a, const SortedFile& b) {
          return std::strcmp(NameOf(a.record) + from, NameOf(b.record) + from) < 0;
        });
      }
    }
    first = same;
  }
}

void UnlistedFiles::SortByAge(std::vector<AgedFile>& files) {
  std::sort(files.begin(), files.end(),
            [](const AgedFile& a, const AgedFile& b) { return a.Key() < b.Key(); });
}

void UnlistedFiles::CutPieces(bool all_measured) {
  // Pieces of as many files as make a filespec's piece of entries on
  // average (which ends at the first line that reaches its size): no name
  // is read again in the order of names. Files measured already make rows
  // from memory: their pieces need not be cut fine for a slow file system.
  const std::size_t count = files_in_order_;
  if (count == 0) return;
  const std::size_t piece_bytes = all_measured ? kPieceBytes : PieceBytesFor(bytes_);
  const std::size_t files_a_piece =
      std::max<std::size_t>(1, (piece_bytes * count + bytes_ - 1) / bytes_);
  for (std::size_t end = files_a_piece; end - files_a_piece < count; end += files_a_piece) {
    piece_ends_.push_back(std::min(end, count));
  }
}

void UnlistedFiles::SortFrom(std::vector<SortedFile>::iterator first,
                             std::vector<SortedFile>::iterator last, std::size_t depth) {
  // By eight bytes of the names at a time, from `depth` on, which all of
  // them share before: most comparisons touch no name. Files whose eight
  // bytes are the same are sorted by the next eight, unless their names
  // ended there, which would make them the same name.
  for (auto file = first; file != last; ++file) file->key = KeyOf(NameOf(file->record), depth);
  std::sort(first, last, [](const SortedFile& a, const SortedFile& b) { return a.key < b.key; });
  while (first != last) {
    auto same = std::find_if(first, last, [&](const SortedFile& f) { return f.key != first->key; });
    if (same - first > 1 && (first->key & 0xFF) != 0) SortFrom(first, same, depth + 8);
    first = same;
  }
}

void UnlistedFiles::Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
                         std::string& scratch) const {
  const std::size_t first = piece == 0 ? 0 : piece_ends_[piece - 1];
  const std::size_t end = piece_ends_[piece];
  std::string text, link;  // an escaped name's
  for (std::size_t i = first; i < end; ++i) {
    // The records lie in the order listed: the next few are fetched while
    // this one is made.
    if (i + kFetchAhead < end) Prefetch(records_in_order_[i + kFetchAhead]);
    const char* record = records_in_order_[i];
    const std::string_view name(NameOf(record));
    if (StateOf(record) == Measured::kNotYet) {
      // Left when the listing was sorted: measured here, in its turn.
      MeasureRecord(inputs.env, inputs.settings, record, scratch);
    } else if (StateOf(record) == Measured::kLookedUp) {
      ProveRecordReadable(inputs.env, inputs.settings, record, scratch);
    }
    std::uint64_t size = 0;
    os::CalendarDate date;
    switch (StateOf(record)) {
      case Measured::kPresent:
        ReadFacts(record, &size, &date);
        break;
      case Measured::kGone:
        continue;  // nobody listed it: no line to tell
      case Measured::kUnreadable:
        rows.diagnostics.push_back(std::string(kWarning) + "cannot open unlisted file \"" +
                                   Printable(PathOf(inputs.settings, name.data(), scratch)) +
                                   "\": " + inputs.env.DescribeError(UnreadableError(record)) +
                                   "; it is left out of the page");
        continue;
      default: {
        std::exception_ptr failure;
        {
          MutexLock lock(&mutex_);
          failure = failures_.at(record);
        }
        std::rethrow_exception(failure);
      }
    }
    ++rows.found;
    if (!inputs.settings.Checksums.empty()) {
      AppendFoundFile(rows.found_files, FoundFile{name, true, os::FileStamp{}});
    }
    const std::string date_label = FormatDateLabel(inputs.dates, date);
    const std::string size_label = FormatSizeLabel(size);
    if (IsPlainName(name)) {
      WriteFileRow(rows.page, inputs.settings.ServerDir,
                   FileRow{name, name, size_label, date_label, ""});
      continue;
    }
    text.clear();
    AppendNameAsText(text, name);
    link.clear();
    AppendNameAsLink(link, name);
    WriteFileRow(rows.page, inputs.settings.ServerDir,
                 FileRow{text, link, size_label, date_label, ""});
  }
}

}  // namespace quendral
