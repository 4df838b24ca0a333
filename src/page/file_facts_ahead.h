// FileFactsAhead: the facts of a section's listed files, gathered ahead of
// the renderer on worker threads.
#ifndef QUENDRAL_PAGE_FILE_FACTS_AHEAD_H_
#define QUENDRAL_PAGE_FILE_FACTS_AHEAD_H_

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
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
class FileFactsAhead {
 public:
  // Sets `path` to the path of entry `index`; called from worker threads,
  // so it must only read shared state.
  using PathOf = std::function<void(std::size_t index, std::string& path)>;

  // Below this many entries a section is measured on the calling thread:
  // starting workers costs more than they save. Measured on one section
  // (15 cores, whole runs, pool against one thread): 16 and 32 entries
  // 1.03x and 1.02x, 64 entries 0.98x, 256 entries 0.86x, 1,024 0.73x.
  static constexpr std::size_t kParallelFrom = 64;
  // Beyond this many workers the kernel's answers hardly come faster.
  // Measured at 100,000 entries on 15 cores, whole runs against one
  // thread: 4 workers 0.34x, 8 workers 0.26x, 12 workers 0.25x.
  static constexpr unsigned kMaxWorkers = 8;
  // Entries a worker claims at a time: large enough that claiming and
  // waking cost little (measured at 100,000 entries: 256 and 1,024 took
  // 0.76x and 0.78x the time of 64), small enough that a shorter section
  // still gives every worker several chunks.
  static constexpr std::size_t kMaxChunk = 256;
  static constexpr std::size_t kMinChunk = 16;

  FileFactsAhead(std::size_t count, PathOf path_of);
  ~FileFactsAhead();
  FileFactsAhead(const FileFactsAhead&) = delete;
  FileFactsAhead& operator=(const FileFactsAhead&) = delete;

  // The facts of entry `index`. Entries are taken once each, in order from
  // 0; raises the entry's own failure (EInOutError).
  FileFactsResult Take(std::size_t index);

 private:
  void Work();
  void RecordFailure(std::size_t index);

  const std::size_t count_;
  const PathOf path_of_;
  std::size_t chunk_ = kMaxChunk;
  std::size_t chunks_ = 0;
  std::string path_;  // the calling thread's own, without workers

  std::vector<MeasuredFile> measured_;
  std::unique_ptr<std::atomic<unsigned char>[]> chunk_done_;
  std::atomic<std::size_t> next_chunk_{0};
  // The first failing entry in list order found so far; workers measure
  // nothing beyond it.
  std::atomic<std::size_t> first_failure_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_FILE_FACTS_AHEAD_H_
