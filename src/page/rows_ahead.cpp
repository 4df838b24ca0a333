#include "page/rows_ahead.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <utility>

#include "base/wait_timer.h"

namespace quendral {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// What a start of a worker gives up with when none is needed.
constexpr os::ErrorNumber kNoWorkLeft = -1;

// Where a chunk's failure (no memory for a row, say) is caught, on whichever
// thread made it: kept with the rows made before it, and raised when the
// chunk is taken, in the list's order.
void MakeCatching(const RowsAhead::MakeRows& make_rows, RowsAhead::Rows& rows,
                  std::string& scratch) {
  try {
    make_rows(rows.first, rows.end, rows, scratch);
  } catch (...) {
    rows.failure = std::current_exception();
  }
}

}  // namespace

RowsAhead::~RowsAhead() {
  {
    MutexLock lock(&mutex_);
    assert(open_ == nullptr);
    stopping_ = true;
  }
  work_ready_.SignalAll();
  idle_.SignalAll();
  workers_.clear();  // each joins its thread
}

void RowsAhead::StartWorkers(unsigned count) {
  if (count <= workers_.size()) return;
  try {
    if (rows_.empty()) {
      // Before the first worker: no one else reads them yet.
      rows_.resize(kSlots);
      MutexLock lock(&mutex_);
      states_.assign(kSlots, ChunkState::kFree);
      slot_of_.assign(kSlots, 0);
      for (std::size_t slot = kSlots; slot-- > 0;) free_slots_.push_back(slot);
    }
  } catch (const std::bad_alloc&) {
    return;  // the calling thread does it all
  }
  // Those that start share the work, or the calling thread does it all.
  // Once the open list has no piece left to claim, one more would only
  // cost its start and its join.
  os::StartThreads(
      [this](std::function<void()> work, std::unique_ptr<os::Thread>* thread) {
        if (AllClaimed()) return kNoWorkLeft;
        return env_.StartThread(std::move(work), os::ThreadUse::kMeasuring, thread);
      },
      count - workers_.size(), [this](std::size_t) { return [this] { Work(); }; }, &workers_);
}

bool RowsAhead::AllClaimed() {
  MutexLock lock(&mutex_);
  return open_ != nullptr && next_unclaimed_ >= open_->pieces_;
}

bool RowsAhead::RunClaimed() const {
  return last_list_ && (open_ == nullptr || next_unclaimed_ >= open_->pieces_);
}

void RowsAhead::Grow(std::size_t taken) {
  if (!growth_ || growth_->Final()) return;
  WorkerGrowth::Progress now;
  now.wall_seconds = env_.Seconds(os::Clock::kSteady) - started_at_;
  now.processor_seconds = env_.Seconds(os::Clock::kProcess);
  now.chunks = taken_before_ + taken;
  const unsigned running = static_cast<unsigned>(workers_.size());
  unsigned wanted = running;
  {
    MutexLock lock(&mutex_);
    now.making_seconds = making_seconds_;
    now.making_processor_seconds = making_processor_seconds_;
    wanted = growth_->Wanted(now, running);
    // More workers than pieces still to claim would only wait.
    const std::size_t left = open_->pieces_ - next_unclaimed_;
    wanted =
        static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(running, left)));
    FitChunksTo(wanted);
    // Fewer than run: a growth taken back, the rest idle until asked again.
    const bool more_at_work = wanted > at_work_;
    at_work_ = wanted;
    if (more_at_work) idle_.SignalAll();
  }
  if (wanted > running) {
    work_ready_.SignalAll();  // more chunks may be in flight now
    StartWorkers(wanted);
  }
}

void RowsAhead::FitChunksTo(std::size_t workers) {
  // Found: where the workers compute, chunks as large as a local disk
  // wants; where many wait, a piece each, so that all of them have one.
  // (Before the first workers run, nothing is found yet.)
  const bool settled = growth_ && growth_->Settled();
  claim_pieces_ = settled && workers <= kStartWorkers ? open_->local_chunk_pieces_ : 1;
  measuring_ = !growth_ || !growth_->Final();
  // Each slot keeps the room its rows took: a few workers on a local disk
  // use no more of them than they keep busy.
  in_flight_limit_ = std::clamp<std::size_t>(2 * workers, kFewWorkersInFlight, kSlots);
}

bool RowsAhead::Open(const List& list, std::size_t first, bool slow) {
  const std::size_t left = list.pieces_ - first;
  std::size_t wanted = workers_.size();
  if (slow) wanted = std::max(wanted, std::min<std::size_t>(left, kProbedWorkers));
  const bool first_start = !tried_starting_;
  unsigned processors = 0;
  if (first_start) {
    tried_starting_ = true;
    processors = env_.ProcessorCount();
    const unsigned start = std::min(processors, kStartWorkers);
    if (start >= 2) wanted = std::max<std::size_t>(wanted, start);
  }
  // Open before the workers start: each takes a chunk as soon as it runs,
  // while the next ones are still being started.
  {
    MutexLock lock(&mutex_);
    assert(open_ == nullptr && busy_ == 0);
    open_ = &list;
    last_list_ = list.next_ == List::Next::kNone;
    FitChunksTo(std::max<std::size_t>(wanted, 1));
    next_unclaimed_ = first;
    claimed_ = 0;
    released_ = 0;
    first_failed_ = kNone;
    bytes_ahead_ = 0;
    writer_waiting_ = false;
  }
  work_ready_.SignalAll();  // those idle since the last list
  if (first_start) {
    started_at_ = env_.Seconds(os::Clock::kSteady);
    const double processor_seconds = env_.Seconds(os::Clock::kProcess);
    StartWorkers(static_cast<unsigned>(wanted));
    if (!workers_.empty()) {
      growth_.emplace(processors, static_cast<unsigned>(workers_.size()), kMaxWorkers,
                      WorkerGrowth::Progress{0, processor_seconds, 0});
    }
  } else {
    StartWorkers(static_cast<unsigned>(wanted));
  }
  MutexLock lock(&mutex_);
  if (workers_.empty()) {
    open_ = nullptr;  // the calling thread does it all
    return false;
  }
  FitChunksTo(workers_.size());
  return true;
}

void RowsAhead::Close() {
  MutexLock lock(&mutex_);
  assert(open_ != nullptr);
  open_ = nullptr;
  awaited_ = kNone;
  writer_waiting_ = true;
  while (busy_ != 0) chunk_done_.Wait(&mutex_);
  writer_waiting_ = false;
  for (std::size_t c = released_; c < claimed_; ++c) FreeSlot(c);
}

void RowsAhead::Release(std::size_t chunk) {
  bool room;
  {
    MutexLock lock(&mutex_);
    assert(chunk == released_);
    bytes_ahead_ -= rows_[SlotOf(chunk)].page.Size();
    FreeSlot(chunk);
    released_ = chunk + 1;
    room = next_unclaimed_ < open_->pieces_;
  }
  if (room) work_ready_.Signal();
}

void RowsAhead::FreeSlot(std::size_t chunk) {
  const std::size_t slot = SlotOf(chunk);
  rows_[slot].Clear();
  states_[slot] = ChunkState::kFree;
  free_slots_.push_back(slot);
}

std::size_t RowsAhead::Claim() {
  const std::size_t end = open_->ChunkEnd(next_unclaimed_, claim_pieces_);
  assert(!free_slots_.empty());
  const std::size_t slot = free_slots_.back();
  free_slots_.pop_back();
  slot_of_[claimed_ % kSlots] = slot;
  assert(states_[slot] == ChunkState::kFree);
  states_[slot] = ChunkState::kClaimed;
  rows_[slot].first = next_unclaimed_;
  rows_[slot].end = end;
  next_unclaimed_ = end;
  if (RunClaimed()) {
    work_ready_.SignalAll();  // those idle end
    idle_.SignalAll();
  }
  return claimed_++;
}

bool RowsAhead::ClaimNext(std::size_t* chunk) {
  if (open_ == nullptr || working_ >= at_work_) return false;
  // Chunks past a failure would never be shown; the rest wait for room.
  if (next_unclaimed_ >= open_->pieces_ || claimed_ >= released_ + in_flight_limit_ ||
      bytes_ahead_ >= kMaxBytesAhead || (first_failed_ != kNone && claimed_ > first_failed_)) {
    return false;
  }
  *chunk = Claim();
  return true;
}

void RowsAhead::MakeChunk(std::size_t chunk, std::string& scratch) {
  const std::size_t slot = SlotOf(chunk);
  assert(states_[slot] == ChunkState::kClaimed);
  Rows& rows = rows_[slot];
  const MakeRows& make_rows = open_->make_rows_;
  const bool measuring = measuring_;
  ++busy_;
  mutex_.Unlock();
  double began = 0;
  double processor_began = 0;
  if (measuring) {
    began = env_.Seconds(os::Clock::kSteady);
    processor_began = env_.Seconds(os::Clock::kThread);
  }
  MakeCatching(make_rows, rows, scratch);
  double took = 0, processor_took = 0;
  if (measuring) {
    processor_took = env_.Seconds(os::Clock::kThread) - processor_began;
    took = env_.Seconds(os::Clock::kSteady) - began;
  }
  mutex_.Lock();
  --busy_;
  making_seconds_ += took;
  making_processor_seconds_ += processor_took;
  if (rows.failure && (first_failed_ == kNone || chunk < first_failed_)) first_failed_ = chunk;
  bytes_ahead_ += rows.page.Size();
  states_[slot] = ChunkState::kDone;
}

void RowsAhead::Work() {
  std::string scratch;
  MutexLock lock(&mutex_);
  for (;;) {
    std::size_t chunk = 0;
    while (!stopping_ && !ClaimNext(&chunk)) {
      if (RunClaimed()) return;
      // Beyond the workers asked for: idle until more are (a signal meant
      // for one that may claim is not taken here).
      if (working_ >= at_work_) {
        idle_.Wait(&mutex_);
      } else {
        work_ready_.Wait(&mutex_);
      }
    }
    if (stopping_) return;
    ++working_;
    MakeChunk(chunk, scratch);
    --working_;
    // Only the writer waits for a chunk: woken only when it is this one.
    if (writer_waiting_ && (chunk == awaited_ || (awaited_ == kNone && busy_ == 0))) {
      chunk_done_.Signal();
    }
  }
}

RowsAhead::Rows& RowsAhead::TakeChunk(std::size_t chunk, std::string& scratch) {
  MutexLock lock(&mutex_);
  if (chunk == claimed_) {
    // No worker got to it yet: making it here beats waiting.
    MakeChunk(Claim(), scratch);
  } else if (states_[SlotOf(chunk)] != ChunkState::kDone) {
    awaited_ = chunk;
    writer_waiting_ = true;
    while (states_[SlotOf(chunk)] != ChunkState::kDone) chunk_done_.Wait(&mutex_);
    writer_waiting_ = false;
  }
  return rows_[SlotOf(chunk)];
}

RowsAhead::List::List(RowsAhead& ahead, std::size_t pieces, std::vector<std::size_t> boundaries,
                      std::size_t local_chunk_pieces, bool parallel, MakeRows make_rows, Next next)
    : ahead_(ahead),
      make_rows_(std::move(make_rows)),
      pieces_(pieces),
      boundaries_(std::move(boundaries)),
      local_chunk_pieces_(std::max<std::size_t>(local_chunk_pieces, 1)),
      next_(next) {
  // Where the file system is known to wait, every list goes wide from its
  // first piece; otherwise a short one is probed with its first.
  const bool waits = ahead_.file_system_waits_;
  parallel_ = (parallel || waits) && pieces_ > 1 && ahead_.Open(*this, 0, waits);
  probing_ = !parallel_ && pieces_ > 1;
}

std::size_t RowsAhead::List::ChunkEnd(std::size_t first, std::size_t most) const {
  std::size_t end = std::min(pieces_, first + most);
  auto boundary = std::upper_bound(boundaries_.begin(), boundaries_.end(), first);
  return boundary == boundaries_.end() ? end : std::min(end, *boundary);
}

RowsAhead::List::~List() {
  if (!parallel_) return;
  ahead_.Close();
  ahead_.taken_before_ += taken_;
}

RowsAhead::Rows& RowsAhead::List::TakeOwn() {
  const bool probe = probing_;
  probing_ = false;
  own_.Clear();
  own_.first = next_to_take_;
  own_.end = probe ? next_to_take_ + 1 : ChunkEnd(next_to_take_, local_chunk_pieces_);
  const std::optional<WaitTimer> timer =
      probe ? std::optional<WaitTimer>(std::in_place, ahead_.env_) : std::nullopt;
  MakeCatching(make_rows_, own_, scratch_);
  next_to_take_ = own_.end;
  // A first chunk that waited met a file system whose calls are round
  // trips: the rest go to workers side by side.
  if (probe && !own_.failure && !Done() && timer->Waited()) {
    parallel_ = ahead_.Open(*this, next_to_take_, true);
  }
  return own_;
}

RowsAhead::Rows& RowsAhead::List::Take() {
  assert(!Done());
  if (!parallel_) return TakeOwn();
  const std::size_t chunk = taken_++;
  if (chunk > 0) ahead_.Release(chunk - 1);
  ahead_.Grow(chunk);
  Rows& rows = ahead_.TakeChunk(chunk, scratch_);
  assert(rows.first == next_to_take_);
  next_to_take_ = rows.end;
  return rows;
}

void RowsAhead::Run(std::size_t pieces, std::size_t local_group, bool parallel, const Task& task,
                    const std::function<void()>& meanwhile) {
  List list(*this, pieces, std::vector<std::size_t>{}, local_group, parallel,
            [&task](std::size_t first, std::size_t end, Rows&, std::string& scratch) {
              task(first, end, scratch);
            });
  meanwhile();
  while (!list.Done()) {
    Rows& rows = list.Take();
    if (rows.failure) std::rethrow_exception(rows.failure);
  }
}

}  // namespace quendral
