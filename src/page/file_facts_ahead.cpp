#include "page/file_facts_ahead.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "os/os.h"

namespace quendral {

namespace {

constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

}  // namespace

FileFactsAhead::FileFactsAhead(std::size_t count, PathOf path_of)
    : count_(count), path_of_(std::move(path_of)), first_failure_(kNoFailure) {
  if (count_ < kParallelFrom) return;
  std::size_t workers = std::min<std::size_t>(os::CurrentEnv().ProcessorCount(), kMaxWorkers);
  if (workers < 2) return;
  chunk_ = std::clamp<std::size_t>(count_ / (8 * workers), kMinChunk, kMaxChunk);
  chunks_ = (count_ + chunk_ - 1) / chunk_;
  workers = std::min(workers, chunks_);
  measured_.resize(count_);
  chunk_done_ = std::make_unique<std::atomic<unsigned char>[]>(chunks_);
  for (std::size_t i = 0; i < chunks_; ++i) chunk_done_[i].store(0, std::memory_order_relaxed);
  try {
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: the ones started share the work, or the calling
    // thread does it all.
    if (workers_.empty()) measured_.clear();
  }
}

FileFactsAhead::~FileFactsAhead() {
  stopping_.store(true, std::memory_order_relaxed);
  for (std::thread& worker : workers_) worker.join();
}

void FileFactsAhead::Work() {
  os::CurrentEnv().StartWorkerThread();
  std::string path;
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed)) return;
    std::size_t chunk = next_chunk_.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= chunks_) return;
    std::size_t end = std::min(count_, (chunk + 1) * chunk_);
    for (std::size_t i = chunk * chunk_; i < end; ++i) {
      if (i > first_failure_.load(std::memory_order_relaxed)) break;
      try {
        path_of_(i, path);
        measured_[i] = MeasureFile(path);
      } catch (...) {
        RecordFailure(i);
        break;
      }
    }
    chunk_done_[chunk].store(1, std::memory_order_release);
    chunk_done_[chunk].notify_one();
  }
}

void FileFactsAhead::RecordFailure(std::size_t index) {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  if (index < first_failure_.load(std::memory_order_relaxed)) {
    failure_ = std::current_exception();
    first_failure_.store(index, std::memory_order_relaxed);
  }
}

FileFactsResult FileFactsAhead::Take(std::size_t index) {
  if (workers_.empty()) {
    path_of_(index, path_);
    return FileFacts(path_);
  }
  std::atomic<unsigned char>& done = chunk_done_[index / chunk_];
  while (done.load(std::memory_order_acquire) == 0) done.wait(0, std::memory_order_acquire);
  // The chunk's worker recorded any failure in it before marking it done.
  if (index == first_failure_.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    std::rethrow_exception(failure_);
  }
  return LabelFacts(measured_[index]);
}

}  // namespace quendral
