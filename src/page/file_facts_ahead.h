// FileFactsAhead: the facts of listed files, gathered ahead of the renderer
// by one set of worker threads that serves every section of a run.
#ifndef QUENDRAL_PAGE_FILE_FACTS_AHEAD_H_
#define QUENDRAL_PAGE_FILE_FACTS_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page/file_facts.h"

namespace quendral {

// Nearly all of a large run is the kernel answering per-file lookups and
// opens, one at a time; workers overlap them. The renderer still takes the
// facts in list order on its own thread, so the run is observably the
// sequential one: the same rows and console lines in the same order, and
// the first failure in list order raised when its entry is taken, with the
// outcomes of later entries never shown.
//
// Synchronization is one mutex and two condition variables, nothing else:
// the atomic wait and the semaphores of some C++ runtimes (MinGW-w64's
// among them) lose wake-ups.
class FileFactsAhead {
 public:
  // Sets `path` to the path of entry `index`; called from worker threads,
  // so it must only read state that stays put while the section is open.
  using PathOf = std::function<void(std::size_t index, std::string& path)>;
  // Starts a thread running `work`; throws when it cannot (no thread, no
  // memory). Tests pass one that fails on purpose.
  using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

  // Below this many entries a section is measured on the calling thread:
  // handing it out costs more than the overlap saves (bench/ measures it).
  static constexpr std::size_t kParallelFrom = 64;
  // Beyond this many workers the kernel's answers hardly come faster.
  static constexpr unsigned kMaxWorkers = 8;
  // Entries claimed at a time: large enough that claiming and waking cost
  // little, small enough that a short section still gives every worker
  // several chunks and that withdrawing a section waits for little.
  static constexpr std::size_t kMaxChunk = 256;
  static constexpr std::size_t kMinChunk = 16;

  static std::thread StartStdThread(std::function<void()> work);

  explicit FileFactsAhead(ThreadStarter start_thread = StartStdThread);
  // Stops and joins the workers.
  ~FileFactsAhead();
  FileFactsAhead(const FileFactsAhead&) = delete;
  FileFactsAhead& operator=(const FileFactsAhead&) = delete;

  // One section's entries, open from construction to destruction; at most
  // one at a time per FileFactsAhead. The destructor returns only once no
  // worker touches the section's entries any more, so `path_of` may refer
  // to the section's lines.
  class Section {
   public:
    Section(FileFactsAhead& ahead, std::size_t count, PathOf path_of);
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // The facts of entry `index`. Entries are taken once each, in order
    // from 0; raises the entry's own failure (EInOutError).
    FileFactsResult Take(std::size_t index);

   private:
    FileFactsAhead& ahead_;
    const PathOf path_of_;
    const std::size_t count_;
    bool parallel_ = false;
    // The calling thread's own:
    std::string path_;
    std::size_t next_take_ = 0;  // entries are taken in order, once each
    std::size_t known_done_;     // the chunk last seen done
    std::size_t failing_;        // the section's first failing entry, once known
    std::exception_ptr failure_;
  };

  // Workers running now; they are started by the first section long enough.
  std::size_t WorkerCount() const { return workers_.size(); }

 private:
  enum class ChunkState : unsigned char { kUnclaimed, kClaimed, kDone };

  void StartWorkers();
  // Opens a section for the workers; false when it is measured on the
  // calling thread instead.
  bool Open(std::size_t count, const PathOf* path_of);
  // Withdraws the open section and waits until no worker measures in it.
  void Close();
  void Work();
  // Claims the first unclaimed chunk that may still be shown; false when
  // there is none. Needs mutex_.
  bool ClaimNext(std::size_t* chunk);
  // Measures a claimed chunk without holding mutex_, then marks it done.
  void MeasureChunk(std::unique_lock<std::mutex>& lock, std::size_t chunk, std::string& path);

  const ThreadStarter start_thread_;
  bool tried_starting_ = false;       // the calling thread's own
  std::vector<std::thread> workers_;  // the calling thread's own

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // a chunk to claim, or stopping_
  std::condition_variable chunk_done_;  // a chunk done, or busy_ fell
  // Guarded by mutex_:
  bool stopping_ = false;
  bool open_ = false;                // a section's chunks may be claimed
  const PathOf* path_of_ = nullptr;  // the open section's
  std::size_t count_ = 0;
  std::size_t chunk_ = kMaxChunk;
  std::size_t chunks_ = 0;
  std::size_t next_unclaimed_ = 0;  // no unclaimed chunk before it
  std::vector<ChunkState> chunk_state_;
  std::size_t busy_ = 0;           // workers measuring a chunk
  std::size_t first_failure_ = 0;  // the first failing entry known
  std::exception_ptr failure_;
  // Entry i is written only by the one thread that claimed its chunk,
  // outside mutex_, and read by the renderer after it saw the chunk done
  // under mutex_.
  std::vector<MeasuredFile> measured_;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_FILE_FACTS_AHEAD_H_
