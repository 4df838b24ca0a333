// RowsAhead: rows made ahead of the page writer by one set of worker
// threads, for a list of pieces of entries at a time (in a run, the pieces
// of every marker of the page).
#ifndef QUENDRAL_PAGE_ROWS_AHEAD_H_
#define QUENDRAL_PAGE_ROWS_AHEAD_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/piece_work.h"
#include "folder/shown_files.h"
#include "os/mutex.h"
#include "os/os.h"
#include "page/page_text.h"
#include "page/worker_growth.h"

namespace quendral {

// Nearly all of a large run is the kernel answering per-file lookups and
// opens, one at a time; workers overlap them, each making the rows of a
// chunk: a run of consecutive pieces of entries, claimed at once. The page
// writer takes the chunks in order on its own thread, so the run is
// observably the sequential one: the same rows and console lines in the
// same order, and the first failure in list order raised when its chunk is
// taken, with nothing after it shown.
//
// How many pieces a chunk holds is decided when it is claimed: one while
// the workers' number is being found (so that a slow file system shows
// itself within a few pieces) and where many workers wait on one; on a
// local disk, as many as make claiming and waking cost little.
//
// Synchronization is one mutex and two condition variables (os/mutex.h),
// nothing else; every shared field says which it is guarded by, and clang
// checks it.
class RowsAhead final : public PieceWorkers {
 public:
  // What one chunk of entries gives.
  struct Rows {
    std::size_t first = 0;                 // the pieces it was made of:
    std::size_t end = 0;                   // [first, end)
    PageText page;                         // the file rows
    std::vector<std::string> console;      // the missing-file lines, in order
    std::vector<std::string> diagnostics;  // for standard error, in order
    std::exception_ptr failure;            // the chunk's first; nothing after it was made
    std::size_t found = 0;                 // entries whose file is there
    ShownFiles shown;                      // their files, as RowInputs::shown_wanted asks
    void Clear() {
      page.Clear();
      console.clear();
      diagnostics.clear();
      failure = nullptr;
      found = 0;
      shown.clear();
    }
  };
  // Makes the rows of pieces [first, end) into `rows` (empty on entry);
  // runs on any thread, so it must only read state that stays put while the
  // list is open. `scratch` is the thread's own. A failure is thrown: it
  // ends the chunk, and is kept as its `failure`.
  using MakeRows =
      std::function<void(std::size_t first, std::size_t end, Rows& rows, std::string& scratch)>;

  // Chunks made ahead of the writer at most, and the bytes of rows they may
  // hold: the memory of a run stays bounded whatever the list's length.
  static constexpr std::size_t kSlots = 256;
  // Chunks in flight at most while the workers are few (the floor of the
  // limit, which grows with them).
  static constexpr std::size_t kFewWorkersInFlight = 64;
  static constexpr std::size_t kMaxBytesAhead = std::size_t{8} << 20;
  // Where the workers mostly wait (a network file system) their number
  // grows up to this: no more chunks than this are ever made at once.
  static constexpr unsigned kMaxWorkers = kSlots;
  // Workers started at once for a short list on a file system found slow.
  static constexpr unsigned kProbedWorkers = 64;

  // Threads, clocks and processors from `env`, which outlives this.
  // `file_system_waits`: the listed files' file system was found to answer
  // in round trips before the run (a network share, say).
  explicit RowsAhead(os::Env& env, bool file_system_waits = false)
      : env_(env), file_system_waits_(file_system_waits) {}
  // Stops and joins the workers.
  ~RowsAhead();
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;

  // One list of pieces, open from construction to destruction; at most one
  // at a time per RowsAhead. `boundaries`: pieces no chunk runs past (each
  // begins a chunk), ascending. `local_chunk_pieces`: the pieces of a chunk
  // where the workers compute (a local disk). Made on the calling thread alone unless `parallel`,
  // or when no worker can be had. The destructor returns only once no
  // worker touches the list any more, so `make_rows` may refer to the
  // list's lines.
  class List {
   public:
    // Whether the run may open another list after this one. After its
    // last, a worker with no piece left to claim ends at once: the run's
    // end then waits for no idle worker to wake and exit.
    enum class Next { kMayFollow, kNone };

    List(RowsAhead& ahead, std::size_t pieces, std::vector<std::size_t> boundaries,
         std::size_t local_chunk_pieces, bool parallel, MakeRows make_rows,
         Next next = Next::kMayFollow);
    ~List();
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // The rows of the next chunk, which begins where the last one ended;
    // they stay valid until the next Take. Only while pieces remain.
    Rows& Take();
    bool Done() const { return next_to_take_ == pieces_; }

   private:
    friend class RowsAhead;  // whose workers read the list's fixed fields

    // Where a chunk from piece `first` of at most `most` pieces ends: at
    // the end of the list or before the next boundary.
    std::size_t ChunkEnd(std::size_t first, std::size_t most) const;
    // Makes the next chunk on this thread; a short list's first is one
    // piece, timed: where the file system kept it waiting, the rest goes to
    // the workers.
    Rows& TakeOwn();

    RowsAhead& ahead_;
    const MakeRows make_rows_;
    const std::size_t pieces_;
    const std::vector<std::size_t> boundaries_;
    const std::size_t local_chunk_pieces_;
    const Next next_;
    bool parallel_ = false;
    bool probing_ = false;  // made here so far, and the first chunk not yet timed
    // The calling thread's own:
    std::size_t next_to_take_ = 0;  // where the next chunk taken begins
    std::size_t taken_ = 0;         // chunks taken
    Rows own_;                      // the rows when made on this thread alone
    std::string scratch_;
  };

  // Work that makes no rows, as one list of its own.
  void Run(std::size_t pieces, std::size_t local_group, bool parallel, const Task& task,
           const std::function<void()>& meanwhile) override;

 private:
  enum class ChunkState : unsigned char { kFree, kClaimed, kDone };

  // Starts workers until `count` run or no thread can be had.
  void StartWorkers(unsigned count) EXCLUDES(mutex_);
  // Starts more workers while they mostly wait; `taken`: chunks the writer
  // took so far in this list.
  void Grow(std::size_t taken) EXCLUDES(mutex_);
  // Opens a list for the workers from piece `first`; false when it is
  // made on the calling thread instead. `slow`: the file system was found
  // slow already, so that as many workers as pieces are left start at once
  // (up to kProbedWorkers).
  bool Open(const List& list, std::size_t first, bool slow) EXCLUDES(mutex_);
  // Withdraws the open list and waits until no worker makes its rows.
  void Close() EXCLUDES(mutex_);
  // Hands chunk `chunk`'s slot back once the writer is done with it.
  void Release(std::size_t chunk) EXCLUDES(mutex_);
  // The writer's chunk `chunk`, made here when no worker claimed it.
  Rows& TakeChunk(std::size_t chunk, std::string& scratch) EXCLUDES(mutex_);
  void Work() EXCLUDES(mutex_);
  // Sizes the chunks claimed from now on for `workers` workers, and says
  // whether their time is still measured.
  void FitChunksTo(std::size_t workers) REQUIRES(mutex_);
  // Claims the next chunk a worker may make now; false when there is none.
  bool ClaimNext(std::size_t* chunk) REQUIRES(mutex_);
  // The slot of chunk `chunk`, in flight.
  std::size_t SlotOf(std::size_t chunk) const REQUIRES(mutex_) { return slot_of_[chunk % kSlots]; }
  // Hands the slot of chunk `chunk` back, emptied.
  void FreeSlot(std::size_t chunk) REQUIRES(mutex_);
  // Claims the next chunk whatever the room ahead: the writer's own.
  std::size_t Claim() REQUIRES(mutex_);
  // Makes a claimed chunk's rows with mutex_ let go meanwhile, then marks it
  // done.
  void MakeChunk(std::size_t chunk, std::string& scratch) REQUIRES(mutex_);
  // Whether the open list has no piece left for a chunk.
  bool AllClaimed() EXCLUDES(mutex_);
  // Whether a worker has nothing more to do in this run: the last list is
  // open with every piece claimed, or closed.
  bool RunClaimed() const REQUIRES(mutex_);

  os::Env& env_;
  const bool file_system_waits_;
  // The calling thread's own:
  bool tried_starting_ = false;
  std::vector<std::unique_ptr<os::Thread>> workers_;
  std::optional<WorkerGrowth> growth_;
  double started_at_ = 0;         // of the first parallel list, on the Env's steady clock
  std::size_t taken_before_ = 0;  // chunks taken in the lists before

  Mutex mutex_;
  CondVar work_ready_;  // a chunk to claim, room for one, or stopping_
  CondVar idle_;        // more workers asked for at work, or the end
  CondVar chunk_done_;  // the chunk awaited is done, or busy_ fell to 0
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool last_list_ GUARDED_BY(mutex_) = false;        // the run's last was opened
  const List* open_ GUARDED_BY(mutex_) = nullptr;    // whose chunks may be claimed
  std::size_t claim_pieces_ GUARDED_BY(mutex_) = 1;  // pieces a chunk claimed now holds at most
  // Chunks in flight (claimed, and not yet released) at most.
  std::size_t in_flight_limit_ GUARDED_BY(mutex_) = kFewWorkersInFlight;
  std::size_t next_unclaimed_ GUARDED_BY(mutex_) = 0;  // the first piece no chunk holds
  std::size_t claimed_ GUARDED_BY(mutex_) = 0;         // chunks claimed
  std::size_t released_ GUARDED_BY(mutex_) = 0;        // chunks the writer is done with
  std::size_t first_failed_ GUARDED_BY(mutex_) = 0;    // the first chunk known to have failed
  std::size_t bytes_ahead_ GUARDED_BY(mutex_) = 0;     // rows made and not yet released
  std::size_t busy_ GUARDED_BY(mutex_) = 0;            // threads making a chunk
  std::size_t working_ GUARDED_BY(mutex_) = 0;         // of them workers (not the writer)
  // The workers that may make chunks at once: fewer than run once a
  // growth that did not pay was taken back.
  std::size_t at_work_ GUARDED_BY(mutex_) = kMaxWorkers;
  std::size_t awaited_ GUARDED_BY(mutex_) = 0;  // the chunk the writer waits for
  bool writer_waiting_ GUARDED_BY(mutex_) = false;
  // While the workers' number is being found; see WorkerGrowth::Progress.
  bool measuring_ GUARDED_BY(mutex_) = false;
  double making_seconds_ GUARDED_BY(mutex_) = 0;
  double making_processor_seconds_ GUARDED_BY(mutex_) = 0;
  // A chunk in flight has a slot, its state in states_ and its rows in
  // rows_: chunk c's is slot_of_[c % kSlots]. Slots are handed out last
  // freed first, so that a few workers keep using the same few, and the
  // room their rows took is kept only in those.
  std::vector<std::size_t> slot_of_ GUARDED_BY(mutex_);
  std::vector<std::size_t> free_slots_ GUARDED_BY(mutex_);
  std::vector<ChunkState> states_ GUARDED_BY(mutex_);
  // A slot's rows are written only by the one thread that claimed its chunk,
  // with mutex_ let go, and read by the writer after it saw the chunk done;
  // sized once, before the first worker starts.
  std::vector<Rows> rows_;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_ROWS_AHEAD_H_
