#include "page/rows_ahead.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

#include "os/os.h"

namespace quendral {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

std::thread RowsAhead::StartStdThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

RowsAhead::RowsAhead(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

RowsAhead::~RowsAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(!open_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void RowsAhead::StartWorkers() {
  tried_starting_ = true;
  unsigned wanted = std::min(os::CurrentEnv().ProcessorCount(), kMaxWorkers);
  if (wanted < 2) return;
  try {
    slots_.resize(kSlots);
    workers_.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) workers_.push_back(start_thread_([this] { Work(); }));
  } catch (...) {
    // No thread or no memory to be had: the workers started share the
    // work, or the calling thread does it all.
  }
}

bool RowsAhead::Open(std::size_t chunks, const MakeRows* make_rows) {
  if (!tried_starting_) StartWorkers();
  if (workers_.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(!open_ && busy_ == 0);
    try {
      state_.assign(chunks, ChunkState::kUnclaimed);
    } catch (const std::bad_alloc&) {
      return false;  // made on the calling thread, which needs no room
    }
    open_ = true;
    make_rows_ = make_rows;
    chunks_ = chunks;
    next_unclaimed_ = 0;
    released_ = 0;
    first_failed_ = kNone;
    bytes_ahead_ = 0;
    writer_waiting_ = false;
  }
  work_ready_.notify_all();
  return true;
}

void RowsAhead::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  assert(open_);
  open_ = false;
  awaited_ = kNone;
  writer_waiting_ = true;
  chunk_done_.wait(lock, [this] { return busy_ == 0; });
  writer_waiting_ = false;
  make_rows_ = nullptr;
  for (std::size_t c = released_; c < chunks_ && c < released_ + kSlots; ++c) {
    if (state_[c] == ChunkState::kDone) slots_[c % kSlots].Clear();
  }
}

void RowsAhead::Release(std::size_t chunk) {
  bool room;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(chunk == released_);
    Rows& rows = slots_[chunk % kSlots];
    bytes_ahead_ -= rows.page.Size();
    rows.Clear();
    released_ = chunk + 1;
    room = next_unclaimed_ < chunks_;
  }
  if (room) work_ready_.notify_one();
}

bool RowsAhead::ClaimNext(std::size_t* chunk) {
  if (!open_) return false;
  while (next_unclaimed_ < chunks_ && state_[next_unclaimed_] != ChunkState::kUnclaimed) {
    ++next_unclaimed_;
  }
  // Chunks past a failure would never be shown; the rest wait for room.
  if (next_unclaimed_ >= chunks_ || next_unclaimed_ >= released_ + kSlots ||
      bytes_ahead_ >= kMaxBytesAhead ||
      (first_failed_ != kNone && next_unclaimed_ > first_failed_)) {
    return false;
  }
  state_[next_unclaimed_] = ChunkState::kClaimed;
  *chunk = next_unclaimed_++;
  return true;
}

void RowsAhead::MakeChunk(std::unique_lock<std::mutex>& lock, std::size_t chunk,
                          std::string& scratch) {
  assert(state_[chunk] == ChunkState::kClaimed);
  Rows& rows = slots_[chunk % kSlots];
  const MakeRows& make_rows = *make_rows_;
  lock.unlock();
  try {
    make_rows(chunk, rows, scratch);
  } catch (...) {
    rows.failure = std::current_exception();  // no memory for a row, say
  }
  lock.lock();
  if (rows.failure && (first_failed_ == kNone || chunk < first_failed_)) first_failed_ = chunk;
  bytes_ahead_ += rows.page.Size();
  state_[chunk] = ChunkState::kDone;
}

void RowsAhead::Work() {
  os::CurrentEnv().PrepareMeasuringThread();
  std::string scratch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t chunk = 0;
    while (!stopping_ && !ClaimNext(&chunk)) work_ready_.wait(lock);
    if (stopping_) return;
    ++busy_;
    MakeChunk(lock, chunk, scratch);
    --busy_;
    // Only the writer waits for a chunk: woken only when it is this one.
    if (writer_waiting_ && (chunk == awaited_ || (awaited_ == kNone && busy_ == 0))) {
      chunk_done_.notify_one();
    }
  }
}

RowsAhead::Section::Section(RowsAhead& ahead, std::size_t chunks, bool parallel, MakeRows make_rows)
    : ahead_(ahead), make_rows_(std::move(make_rows)), chunks_(chunks) {
  parallel_ = parallel && chunks_ > 1 && ahead_.Open(chunks_, &make_rows_);
}

RowsAhead::Section::~Section() {
  if (parallel_) ahead_.Close();
}

RowsAhead::Rows& RowsAhead::Section::Take(std::size_t chunk) {
  assert(chunk == next_take_ && chunk < chunks_);
  ++next_take_;
  if (!parallel_) {
    own_.Clear();
    try {
      make_rows_(chunk, own_, scratch_);
    } catch (...) {
      own_.failure = std::current_exception();
    }
    return own_;
  }
  if (chunk > 0) ahead_.Release(chunk - 1);
  std::unique_lock<std::mutex> lock(ahead_.mutex_);
  if (ahead_.state_[chunk] == ChunkState::kUnclaimed) {
    // No worker got to it yet: making it here beats waiting.
    ahead_.state_[chunk] = ChunkState::kClaimed;
    ahead_.MakeChunk(lock, chunk, scratch_);
  } else if (ahead_.state_[chunk] != ChunkState::kDone) {
    ahead_.awaited_ = chunk;
    ahead_.writer_waiting_ = true;
    ahead_.chunk_done_.wait(lock, [&] { return ahead_.state_[chunk] == ChunkState::kDone; });
    ahead_.writer_waiting_ = false;
  }
  return ahead_.slots_[chunk % kSlots];
}

}  // namespace quendral
