#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "base/errors.h"
#include "folder/measure_record.h"
#include "folder/name_order.h"
#include "folder/unlisted_files.h"
#include "os/path.h"

// The listing of the folder engine, and what it leaves out.

namespace quendral {

namespace {

// An entry "./NAME" names the file NAME of the folder, as the path it
// makes does.
std::string_view WithoutDotFolder(std::string_view name) {
  if (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == os::kPathSeparator)) {
    return name.substr(2);
  }
  return name;
}

// The names, as the file system compares them, that the folder's listing
// leaves out besides hidden ones: every entry's, the run's own files where
// they lie in the folder, and those the request names.
std::vector<std::string> NamesLeftOut(os::Env& env, const UnlistedRequest& request,
                                      const std::vector<std::string_view>& entry_names) {
  std::vector<std::string> keys;
  for (std::string_view name : entry_names) {
    keys.push_back(env.NameKey(WithoutDotFolder(name), false));
  }
  for (const std::string& own : request.own_files) {
    if (!own.empty() && os::SameEntry(env, os::FolderOf(own), request.folder)) {
      keys.push_back(env.NameKey(os::BaseNameOf(own), false));
    }
  }
  for (const std::string& name : request.left_out) keys.push_back(env.NameKey(name, true));
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> IgnoredKeys(os::Env& env, const UnlistedRequest& request) {
  std::vector<std::string> keys;
  for (const std::string& pattern : request.ignore) keys.push_back(env.NameKey(pattern, false));
  return keys;
}

}  // namespace

// The listing, on a thread of its own where one can be had: each batch of
// names becomes a block of records, and once the folder is read the records
// are sorted there too. Meanwhile the calling thread has the blocks measured
// on the workers in the order listed; what is left when the sort is done is
// measured as the rows are made, in order of names. So on a large folder the
// kernel's listing, the sort and the measuring overlap, and the rows are
// written while the last files are measured, as for a filespec. In an order
// by time, where every row waits for the listing, the listing thread only
// lists: the calling thread makes each batch's records and sorts each
// block by its times while the workers look up the next, and merges the
// blocks once the folder is read.
class UnlistedFiles::Listing {
 public:
  Listing(UnlistedFiles& files, os::Env& env, const UnlistedRequest& request,
          std::vector<std::string> left_out)
      : files_(files),
        env_(env),
        request_(request),
        left_out_(std::move(left_out)),
        ignored_(IgnoredKeys(env, request)) {
    for (const UploadSection& section : request.sections) {
      std::vector<std::string> keys;
      for (const std::string& pattern : section.patterns)
        keys.push_back(env.NameKey(pattern, false));
      routes_.push_back(std::move(keys));
      route_hits_.emplace_back(section.patterns.size(), 0);
    }
    for (const auto& [pattern, text] : request.describe) {
      described_.push_back(env.NameKey(pattern, false));
    }
    keyed_ = !ignored_.empty() || !left_out_.empty() || !described_.empty() || request.Sectioned();
  }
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
      error = env_.ListFiles(request_.folder, request_.links, [this, &any](std::string_view names) {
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
  bool MeasureWhileListing(PieceWorkers& workers) {
    Block* unsorted = nullptr;  // looked up, not yet sorted
    const auto sort_looked_up = [&unsorted] {
      if (unsorted != nullptr) SortByAge(unsorted->by_age);  // newest first by time alone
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
        Measure(*block, Pass::kMeasure, workers, [] {});
        continue;
      }
      MakeRecords(*block);
      if (block->records.empty()) continue;  // none kept
      Measure(*block, Pass::kLookUp, workers, [&] {
        sort_looked_up();
        if (Block* after = Listed(next + 1)) MakeRecords(*after);
      });
      unsorted = block;
    }
  }

  // Once the thread ended: the listing's error, or its failure raised.
  // Files ordered by age are sorted here, once all are measured.
  os::ErrorNumber Finish(PieceWorkers& workers) {
    thread_.reset();
    {
      MutexLock lock(&mutex_);
      if (failure_) std::rethrow_exception(failure_);
      if (error_ != 0) return error_;
    }
    if (Empty()) {
      // An empty folder is the one sign of a share that is not mounted.
      Diagnose(env_, "target folder \"" + request_.folder +
                         "\" holds no files (is a share not mounted?)");
    }
    {
      MutexLock lock(&mutex_);
      spare_names_.clear();  // no batch is to come
    }
    if (ByAge()) Sort(&workers);
    MutexLock lock(&mutex_);
    for (Block& block : blocks_) files_.records_.push_back(std::move(block.records));
    // What measuring needed goes with the times the sort freed: the memory
    // they shared is whole again for the rows.
    blocks_.clear();
    return 0;
  }

  // An order by time: the sort needs every file looked up first.
  bool ByAge() const { return request_.AnyByTime(); }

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
  // room of its names for a later batch, a few at most: where the listing
  // runs ahead, each of its batches takes room of its own, and kept, the
  // rooms of a large folder's batches would outlast the listing (11 MiB at
  // a million files).
  void MakeRecords(Block& block) {
    if (block.names.empty()) return;
    std::string names = std::move(block.names);
    block.names = std::string();
    MakeRecords(block, names);
    names.clear();
    MutexLock lock(&mutex_);
    if (spare_names_.size() < kSpareNames && !ended_) spare_names_.push_back(std::move(names));
  }

  // Makes `block`'s records, of the files of `names` that are kept.
  void MakeRecords(Block& block, std::string_view names) {
    // Room for every name of the batch kept, and no more: a block stays
    // until the run ends.
    const auto in_batch = static_cast<std::size_t>(std::count(names.begin(), names.end(), '\0'));
    const std::size_t time_bytes = request_.KeepsTimes() ? UnlistedRecord::kTimeBytes : 0;
    block.records.reserve(names.size() + in_batch * (sizeof(UnlistedRecord) + time_bytes));
    // A few files on a slow file system are measured a piece each.
    const std::size_t piece_bytes = PieceBytesFor(names.size());
    std::size_t piece_start = 0;
    std::size_t piece_names = 0;  // bytes of the piece's names
    std::size_t files = 0;
    block.piece_files.push_back(0);
    for (std::size_t at = 0; at < names.size();) {
      const std::string_view name(names.data() + at);
      at += name.size() + 1;
      UnlistedRecord facts;  // none measured yet
      if (!Kept(name, facts)) continue;
      facts.timed = time_bytes != 0 ? 1 : 0;
      block.records.append(reinterpret_cast<const char*>(&facts), sizeof facts);
      block.records.append(time_bytes, '\0');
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

  // Whether `name` is an upload the page shows; its section and its
  // description by pattern into `facts`.
  bool Kept(std::string_view name, UnlistedRecord& facts) {
    // Hidden names, publishing's temporaries among them, are no uploads.
    if (name.empty() || name[0] == '.') return false;
    if (!keyed_) return true;
    const std::string key = env_.NameKey(name, true);
    for (const std::string& pattern : ignored_) {
      if (MatchesPattern(pattern, key)) return false;
    }
    if (std::binary_search(left_out_.begin(), left_out_.end(), key)) return false;
    int section = request_.default_section;
    for (std::size_t s = 0; s < routes_.size() && section == request_.default_section; ++s) {
      for (std::size_t p = 0; p < routes_[s].size(); ++p) {
        if (!MatchesPattern(routes_[s][p], key)) continue;
        ++route_hits_[s][p];
        section = static_cast<int>(s);
        break;
      }
    }
    if (section < 0 || !request_.sections[static_cast<std::size_t>(section)].shown) return false;
    facts.section = static_cast<std::uint8_t>(section);
    for (std::size_t d = 0; d < described_.size(); ++d) {
      if (MatchesPattern(described_[d], key)) {
        facts.description = static_cast<std::uint16_t>(d + 1);
        break;
      }
    }
    return true;
  }

 public:
  // Once listed: the routing patterns that matched no file, told.
  void WarnOfIdleRoutes() const {
    for (std::size_t s = 0; s < routes_.size(); ++s) {
      for (std::size_t p = 0; p < routes_[s].size(); ++p) {
        if (route_hits_[s][p] != 0) continue;
        Warn(env_, "no upload matches \"" + request_.sections[s].patterns[p] + "\" of \"unlisted" +
                       std::to_string(s + 1) + "\"");
      }
    }
  }

 private:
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
  void Sort(PieceWorkers* workers) {
    std::vector<std::span<char>> blocks;
    std::vector<std::vector<AgedFile>*> by_age;
    {
      MutexLock lock(&mutex_);
      for (Block& block : blocks_) {
        blocks.push_back(block.records);
        if (ByAge()) by_age.push_back(&block.by_age);
      }
    }
    files_.Sort(blocks, common_prefix_, count_, bytes_, by_age, workers);
  }

  // A file's key in an order by time: a time turned so that later is less.
  // A file with none (not found, or its lookup failed) comes last.
  static std::uint64_t NewestFirst(std::int64_t last_write) {
    return ~(static_cast<std::uint64_t>(last_write) ^ (std::uint64_t{1} << 63));
  }
  static constexpr std::uint64_t kNoTime = ~std::uint64_t{0};

  // Does `pass` to the files of `block` on the workers, and `meanwhile`
  // on this thread.
  void Measure(Block& block, Pass pass, PieceWorkers& workers,
               const std::function<void()>& meanwhile) {
    if (pass == Pass::kLookUp) block.by_age.resize(block.files);
    workers.Run(
        block.piece_ends.size(), LocalGroup(block.records.size(), block.piece_ends.size()),
        block.records.size() >= kParallelFrom,
        [this, &block, pass](std::size_t first, std::size_t end, std::string& path) {
          for (std::size_t piece = first; piece < end; ++piece) {
            const std::size_t start = piece == 0 ? 0 : block.piece_ends[piece - 1];
            // Each piece's own times: no other thread writes them.
            AgedFile* by_age =
                pass == Pass::kLookUp ? block.by_age.data() + block.piece_files[piece] : nullptr;
            MeasurePiece(block.records.data(), start, block.piece_ends[piece], path, by_age);
          }
        },
        meanwhile);
  }

  // Measures the files of the records from byte `start` to `end` of
  // `records`, on any thread; where `by_age` is given (an order by time),
  // only looks them up and keeps each one's time and place there: they are
  // opened as their rows are made, once the sort is done, beside the
  // writing of the page.
  void MeasurePiece(char* records, std::size_t start, std::size_t end, std::string& path,
                    AgedFile* by_age) {
    for (UnlistedRecord* record = RecordAt(records + start);
         reinterpret_cast<char*>(record) < records + end; record = record->next()) {
      try {
        if (by_age != nullptr) {
          // Each record has its place, whether or not its lookup fails.
          AgedFile& aged = *by_age++;
          aged.at = static_cast<std::uint32_t>(reinterpret_cast<char*>(record) - records);
          aged.SetKey(kNoTime);
          std::int64_t last_write = 0;
          LookUpRecord(env_, request_, *record, path, &last_write);
          // Looked up: a regular file to open yet, or a special one, never
          // opened. A file not found, which has no row, has no time.
          if (record->state == Measured::kLookedUp || record->state == Measured::kPresent) {
            aged.SetKey(NewestFirst(last_write));
          }
        } else {
          MeasureRecord(env_, request_, *record, path);
        }
      } catch (const Exception&) {
        // Raised when its row is due; no memory ends the chunk at once.
        record->state = Measured::kFailed;
        files_.KeepFailure(record, std::current_exception());
      }
    }
  }

  UnlistedFiles& files_;
  os::Env& env_;
  const UnlistedRequest& request_;
  const std::vector<std::string> left_out_;
  // The patterns of "unlisted_ignore" as the file system compares names
  // (upper-cased on Windows), matched against names in the same form.
  const std::vector<std::string> ignored_;
  // Each section's routing patterns and the descriptions', in the same
  // form; how many files each routing pattern took (the lister's own).
  std::vector<std::vector<std::string>> routes_;
  std::vector<std::vector<std::size_t>> route_hits_;
  std::vector<std::string> described_;
  bool keyed_ = false;  // a name's key is asked for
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
  static constexpr std::size_t kSpareNames = 4;
  bool ended_ GUARDED_BY(mutex_) = false;  // listed and sorted, or failed
  bool empty_ GUARDED_BY(mutex_) = false;  // the folder gave no file at all
  bool abandoned_ GUARDED_BY(mutex_) = false;
  os::ErrorNumber error_ GUARDED_BY(mutex_) = 0;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  std::unique_ptr<os::Thread> thread_;  // last: its end waits for Run
};

void UnlistedFiles::Find(const std::vector<std::string_view>& entry_names, PieceWorkers& workers) {
  Listing listing(*this, env_, request_, NamesLeftOut(env_, request_, entry_names));
  if (!listing.Start()) listing.Run();
  const bool all_measured = listing.MeasureWhileListing(workers);
  const os::ErrorNumber error = listing.Finish(workers);
  if (error != 0) {
    // Nothing was sorted: no piece is cut, and no failure is due.
    Diagnose(env_, "cannot list target folder \"" + request_.folder +
                       "\" for its unlisted files: " + env_.DescribeError(error) +
                       "; none are added");
    MutexLock lock(&mutex_);
    failures_.clear();
    return;
  }
  listing.WarnOfIdleRoutes();
  std::string scratch;
  if (request_.Sectioned()) KeepAndFindLatest(scratch);
  // In an order by time the files are yet to be opened.
  CutPieces(all_measured && !listing.ByAge());
}

}  // namespace quendral
