/*
 * Spreads the measuring of a list's entries over worker threads while one calling thread takes the
 * results in list order. A Section opens the list on construction, Take is then called for index 0
 * upwards, and destruction withdraws the list and waits for workers still inside it. Work is
 * handed out in chunks whose state changes under one mutex, while the measuring itself runs
 * unlocked. Take measures a chunk itself when no worker has claimed it, and measures entry by
 * entry when Open declined the list.
 */
#include "page/file_facts_ahead.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

#include "os/os.h"

namespace quendral {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

std::thread FileFactsAhead::StartStdThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

FileFactsAhead::FileFactsAhead(ThreadStarter start_thread)
    : start_thread_(std::move(start_thread)) {}

FileFactsAhead::~FileFactsAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(!open_);
    // Set under the mutex, so a worker cannot test the flag, miss the notification and then sleep
    // through the join.
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void FileFactsAhead::StartWorkers() {
  // Set before the attempt, so a start that fails or is declined is not retried by later sections.
  tried_starting_ = true;
  unsigned wanted = std::min(os::CurrentEnv().ProcessorCount(), kMaxWorkers);
  if (wanted < 2) return;
  try {
    // Reserved first: if push_back threw while growing, destroying the joinable thread in hand
    // would terminate the program.
    workers_.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) workers_.push_back(start_thread_([this] { Work(); }));
  } catch (...) {
    // No thread or no memory to be had: the workers started share the
    // work, or the calling thread does it all.
  }
}

bool FileFactsAhead::Open(std::size_t count, const PathOf* path_of) {
  if (count < kParallelFrom) return false;
  if (!tried_starting_) StartWorkers();
  if (workers_.empty()) return false;
  // 1000 entries on 8 workers give 1000 / 64 = 15, raised to 16; rounding up makes 63 chunks, the
  // last holding 8 entries.
  const std::size_t chunk =
      std::clamp<std::size_t>(count / (8 * workers_.size()), kMinChunk, kMaxChunk);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(!open_ && busy_ == 0);
    try {
      chunk_state_.assign(chunks, ChunkState::kUnclaimed);
      measured_.resize(count);
    } catch (const std::bad_alloc&) {
      return false;  // measured on the calling thread, which needs no room
    }
    open_ = true;
    path_of_ = path_of;
    count_ = count;
    chunk_ = chunk;
    chunks_ = chunks;
    next_unclaimed_ = 0;
    first_failure_ = kNone;
    failure_ = nullptr;
  }
  if (chunks >= workers_.size()) {
    work_ready_.notify_all();
  } else {
    for (std::size_t i = 0; i < chunks; ++i) work_ready_.notify_one();
  }
  return true;
}

void FileFactsAhead::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  assert(open_);
  // Stops further claims; chunks already claimed are finished, and path_of_ must stay valid until
  // busy_ is 0.
  open_ = false;
  chunk_done_.wait(lock, [this] { return busy_ == 0; });
  path_of_ = nullptr;
  failure_ = nullptr;
}

bool FileFactsAhead::ClaimNext(std::size_t* chunk) {
  if (!open_) return false;
  while (next_unclaimed_ < chunks_ && chunk_state_[next_unclaimed_] != ChunkState::kUnclaimed) {
    ++next_unclaimed_;
  }
  // Chunks past the first failure would never be shown.
  if (next_unclaimed_ >= chunks_ || next_unclaimed_ * chunk_ > first_failure_) return false;
  chunk_state_[next_unclaimed_] = ChunkState::kClaimed;
  *chunk = next_unclaimed_++;
  return true;
}

void FileFactsAhead::MeasureChunk(std::unique_lock<std::mutex>& lock, std::size_t chunk,
                                  std::string& path) {
  assert(chunk_state_[chunk] == ChunkState::kClaimed);
  const std::size_t begin = chunk * chunk_;
  const std::size_t end = std::min(count_, begin + chunk_);
  const PathOf& path_of = *path_of_;
  lock.unlock();
  std::size_t failed = kNone;
  std::exception_ptr failure;
  for (std::size_t i = begin; i < end; ++i) {
    try {
      path_of(i, path);
      measured_[i] = MeasureFile(path);
    } catch (...) {
      failed = i;
      failure = std::current_exception();
      break;
    }
  }
  lock.lock();
  // Chunks finish in any order, so the lowest failing index wins; kNone is the largest value and
  // never replaces one.
  if (failed < first_failure_) {
    first_failure_ = failed;
    failure_ = std::move(failure);
  }
  chunk_state_[chunk] = ChunkState::kDone;
}

void FileFactsAhead::Work() {
  std::string path;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t chunk = 0;
    while (!stopping_ && !ClaimNext(&chunk)) work_ready_.wait(lock);
    if (stopping_) return;
    // Raised under the same lock as the claim, so Close cannot see 0 while a claimed chunk is
    // about to be measured.
    ++busy_;
    MeasureChunk(lock, chunk, path);
    --busy_;
    chunk_done_.notify_all();
  }
}

FileFactsAhead::Section::Section(FileFactsAhead& ahead, std::size_t count, PathOf path_of)
    : ahead_(ahead),
      path_of_(std::move(path_of)),
      count_(count),
      known_done_(kNone),
      failing_(kNone) {
  parallel_ = ahead_.Open(count_, &path_of_);
}

FileFactsAhead::Section::~Section() {
  if (parallel_) ahead_.Close();
}

FileFactsResult FileFactsAhead::Section::Take(std::size_t index) {
  assert(index == next_take_ && index < count_);
  ++next_take_;
  if (!parallel_) {
    path_of_(index, path_);
    return FileFacts(path_);
  }
  const std::size_t chunk = index / ahead_.chunk_;  // written by this thread only
  if (chunk != known_done_) {
    std::unique_lock<std::mutex> lock(ahead_.mutex_);
    if (ahead_.chunk_state_[chunk] == ChunkState::kUnclaimed) {
      // No worker got to it yet: measuring it here beats waiting.
      ahead_.chunk_state_[chunk] = ChunkState::kClaimed;
      // Not counted in busy_, since the thread measuring here is also the one that would wait in
      // Close.
      ahead_.MeasureChunk(lock, chunk, path_);
    } else {
      ahead_.chunk_done_.wait(lock,
                              [&] { return ahead_.chunk_state_[chunk] == ChunkState::kDone; });
    }
    known_done_ = chunk;
    // Every chunk up to this one is done, so a failure in it is the first.
    if (ahead_.first_failure_ < (chunk + 1) * ahead_.chunk_) {
      failing_ = ahead_.first_failure_;
      failure_ = ahead_.failure_;
    }
  }
  // Entries before failing_ in the same chunk are still returned normally.
  if (index == failing_) std::rethrow_exception(failure_);
  return LabelFacts(ahead_.measured_[index]);
}

}  // namespace quendral
