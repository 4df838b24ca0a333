// RowsAhead: rows made ahead of the page writer by one set of worker
// threads, for a list of chunks of entries at a time (in a run, the chunks
// of every marker of the page).
#ifndef QUENDRAL_PAGE_ROWS_AHEAD_H_
#define QUENDRAL_PAGE_ROWS_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page/page_text.h"

namespace quendral {

// Nearly all of a large run is the kernel answering per-file lookups and
// opens, one at a time; workers overlap them, each making the rows of a
// chunk of entries. The page writer takes the chunks in order on its own
// thread, so the run is observably the sequential one: the same rows and
// console lines in the same order, and the first failure in list order
// raised when its chunk is taken, with nothing after it shown.
//
// Synchronization is one mutex and two condition variables, nothing else:
// the atomic wait and the semaphores of some C++ runtimes (MinGW-w64's
// among them) lose wake-ups.
class RowsAhead {
 public:
  // What one chunk of entries gives.
  struct Rows {
    PageText page;                     // the file rows
    std::vector<std::string> console;  // the missing-file lines, in order
    std::exception_ptr failure;        // the chunk's first; nothing after it was made
    std::size_t found = 0;             // entries whose file is there
    void Clear() {
      page.Clear();
      console.clear();
      failure = nullptr;
      found = 0;
    }
  };
  // Makes the rows of chunk `chunk` into `rows` (empty on entry); runs on any
  // thread, so it must only read state that stays put while the section is
  // open. `scratch` is the thread's own.
  using MakeRows = std::function<void(std::size_t chunk, Rows& rows, std::string& scratch)>;
  // Starts a thread running `work`; throws when it cannot (no thread, no
  // memory). Tests pass one that fails on purpose.
  using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

  // Beyond this many workers the kernel's answers hardly come faster.
  static constexpr unsigned kMaxWorkers = 8;
  // Chunks made ahead of the writer at most, and the bytes of rows they may
  // hold: the memory of a run stays bounded whatever the list's length.
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kMaxBytesAhead = std::size_t{16} << 20;

  static std::thread StartStdThread(std::function<void()> work);

  explicit RowsAhead(ThreadStarter start_thread = StartStdThread);
  // Stops and joins the workers.
  ~RowsAhead();
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;

  // One section's chunks, open from construction to destruction; at most one
  // at a time per RowsAhead. Made on the calling thread alone unless
  // `parallel`, or when no worker can be had. The destructor returns only
  // once no worker touches the section any more, so `make_rows` may refer to
  // the section's lines.
  class Section {
   public:
    Section(RowsAhead& ahead, std::size_t chunks, bool parallel, MakeRows make_rows);
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // The rows of chunk `chunk`; chunks are taken once each, in order from
    // 0, and the rows stay valid until the next Take.
    Rows& Take(std::size_t chunk);

   private:
    RowsAhead& ahead_;
    const MakeRows make_rows_;
    const std::size_t chunks_;
    bool parallel_ = false;
    // The calling thread's own:
    std::size_t next_take_ = 0;  // chunks are taken in order, once each
    Rows own_;                   // the rows when made on this thread alone
    std::string scratch_;
  };

  // Workers running now; they are started by the first parallel section.
  std::size_t WorkerCount() const { return workers_.size(); }

 private:
  enum class ChunkState : unsigned char { kUnclaimed, kClaimed, kDone };

  void StartWorkers();
  // Opens a section for the workers; false when it is made on the calling
  // thread instead.
  bool Open(std::size_t chunks, const MakeRows* make_rows);
  // Withdraws the open section and waits until no worker makes its rows.
  void Close();
  // Hands chunk `chunk`'s slot back once the writer is done with it.
  void Release(std::size_t chunk);
  void Work();
  // Claims the next chunk a worker may make now; false when there is none.
  bool ClaimNext(std::size_t* chunk);
  // Makes a claimed chunk's rows without holding mutex_, then marks it done.
  void MakeChunk(std::unique_lock<std::mutex>& lock, std::size_t chunk, std::string& scratch);

  const ThreadStarter start_thread_;
  bool tried_starting_ = false;       // the calling thread's own
  std::vector<std::thread> workers_;  // the calling thread's own

  std::mutex mutex_;
  std::condition_variable work_ready_;  // a chunk to claim, room for one, or stopping_
  std::condition_variable chunk_done_;  // the chunk awaited is done, or busy_ fell to 0
  // Guarded by mutex_:
  bool stopping_ = false;
  bool open_ = false;                    // the open section's chunks may be claimed
  const MakeRows* make_rows_ = nullptr;  // the open section's
  std::size_t chunks_ = 0;
  std::vector<ChunkState> state_;   // per chunk of the open section
  std::size_t next_unclaimed_ = 0;  // no unclaimed chunk before it
  std::size_t released_ = 0;        // chunks the writer is done with
  std::size_t first_failed_ = 0;    // the first chunk known to have failed
  std::size_t bytes_ahead_ = 0;     // rows made and not yet released
  std::size_t busy_ = 0;            // workers making a chunk
  std::size_t awaited_ = 0;         // the chunk the writer waits for
  bool writer_waiting_ = false;
  // Chunk c's rows are in slot c % kSlots. A slot is written only by the one
  // thread that claimed its chunk, outside mutex_, and read by the writer
  // after it saw the chunk done under mutex_.
  std::vector<Rows> slots_;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_ROWS_AHEAD_H_
