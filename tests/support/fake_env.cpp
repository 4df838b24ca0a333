/*
 * Answers operating system calls from memory: paths map to entries in `files`, and faults set with
 * Fail make a chosen operation return an error. A file system call typically takes mutex_, logs
 * its name, asks FaultFor and only then touches the entries, so a call that fails is still on
 * record. Publishing starts at InspectPage and goes on either through MakeFileBeside, whose page
 * shows in `files` only at TakePageName, or through OpenPageInPlace. Lookups and thread starts can
 * be made to wait for one another, and the counters they share under mutex_ show how far they
 * overlapped.
 */
#include "support/fake_env.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace quendral::testing {

// Replaces whatever entry the path had. It changes `files` without taking mutex_, so call it
// before worker threads use the fake.
void FakeEnv::AddFile(const std::string& path, std::string content, os::CalendarDate last_write) {
  files[path] = Entry{std::move(content), os::EntryKind::kRegularFile, last_write};
}

void FakeEnv::AddDirectory(const std::string& path) {
  files[path] = Entry{"", os::EntryKind::kDirectory, {}};
}

void FakeEnv::AddSpecial(const std::string& path) {
  files[path] = Entry{"", os::EntryKind::kOther, {}};
}

void FakeEnv::Fail(Op op, os::ErrorNumber error, const std::string& path) {
  MutexLock lock(&mutex_);
  faults_.push_back(Fault{op, error, path});
}

// The earliest added match wins, so a fault with an empty path, which fits every path, hides later
// ones for the same operation. Faults are not used up, and 0 means none applies. It takes no lock
// itself: callers hold mutex_.
os::ErrorNumber FakeEnv::FaultFor(Op op, const std::string& path) const {
  for (const Fault& fault : faults_) {
    if (fault.op == op && (fault.path.empty() || fault.path == path)) return fault.error;
  }
  return 0;
}

void FakeEnv::WaitAsALookup() {
  // With no gathering size set, a lookup just sleeps. The lock is let go meanwhile, or lookups
  // could not overlap and the peak would stay at 1.
  if (lookups_gather == 0) {
    {
      MutexLock lock(&mutex_);
      peak_waiting_lookups_ = std::max(peak_waiting_lookups_, ++waiting_lookups_);
    }
    std::this_thread::sleep_for(lookup_wait);
    MutexLock lock(&mutex_);
    --waiting_lookups_;
    return;
  }
  MutexLock lock(&mutex_);
  peak_waiting_lookups_ = std::max(peak_waiting_lookups_, ++waiting_lookups_);
  // The last to arrive releases the rest. With lookups_gather at 3, two lookups wait and the third
  // sets gathered_ and wakes them. The flag stays set, so later lookups pass without waiting.
  if (waiting_lookups_ >= lookups_gather) {
    gathered_ = true;
    gathering_.SignalAll();
  }
  // The deadline is fixed once, before the loop, so waking early does not lengthen the wait.
  const auto give_up = std::chrono::steady_clock::now() + lookup_wait;
  while (!gathered_ && gathering_.WaitUntil(&mutex_, give_up)) {
  }
  --waiting_lookups_;
}

os::ErrorNumber FakeEnv::LookUp(const std::string& path, os::EntryInfo* entry) {
  {
    // Counted before any waiting, in a lock scope of its own. StartThread watches this count to
    // learn that a lookup has begun, while lookups_ rises only after the wait.
    MutexLock lock(&mutex_);
    ++lookups_begun_;
  }
  if (lookup_wait.count() != 0) WaitAsALookup();
  MutexLock lock(&mutex_);
  // The fake clock moves by the nominal wait, not by the time that passed: two overlapping lookups
  // of half a second each add a whole second.
  steady_seconds_ += std::chrono::duration<double>(lookup_wait).count();
  ++lookups_;
  Log("LookUp", path);
  os::ErrorNumber error = FaultFor(Op::kLookUp, path);
  // A kNotFound fault is not returned as an error. It goes on and ends as a missing path does,
  // with success and `found` left false.
  if (error != 0 && error != kNotFound) return error;
  auto it = files.find(path);
  // "FOLDER/." is the folder, as a file system resolves it (unless a test
  // made it an entry of its own).
  const std::string dot = std::string(1, os::kPathSeparator) + ".";
  // With '/' as separator, "docs/." is looked up again as "docs", and counts only if that is a
  // directory. The size test keeps a bare "/." from turning into an empty path.
  if (it == files.end() && path.size() > dot.size() && path.compare(path.size() - 2, 2, dot) == 0) {
    it = files.find(path.substr(0, path.size() - 2));
    if (it != files.end() && it->second.kind != os::EntryKind::kDirectory) it = files.end();
  }
  *entry = os::EntryInfo();
  if (it == files.end() || error != 0) return 0;
  entry->found = true;
  entry->kind = it->second.kind;
  entry->size = it->second.content.size();
  entry->last_write = it->second.last_write;
  // 2004-03-05 becomes 20040305 followed by nine zeros. The cast comes before the last
  // multiplication, whose product would not fit in 32 bits. Differences between such values are
  // not durations.
  const os::CalendarDate& date = it->second.last_write;
  // Ordered as the dates are: enough for ordering by age.
  entry->last_write_ns =
      static_cast<std::int64_t>(date.year * 10000 + date.month * 100 + date.day) * 1000000000;
  return 0;
}

os::ErrorNumber FakeEnv::ReadWholeFile(const std::string& path, os::ByteBuffer* text) {
  MutexLock lock(&mutex_);
  Log("ReadWholeFile", path);
  if (os::ErrorNumber error = FaultFor(Op::kReadWholeFile, path)) return error;
  auto it = files.find(path);
  if (it == files.end()) return kNotFound;
  if (it->second.kind == os::EntryKind::kDirectory) return kDenied;
  const std::string& content = it->second.content;
  // Skipped for an empty file, which leaves `text` untouched and still succeeds.
  if (!content.empty()) std::memcpy(text->Extend(content.size()), content.data(), content.size());
  return 0;
}

os::ErrorNumber FakeEnv::CheckReadable(const std::string& path) {
  MutexLock lock(&mutex_);
  Log("CheckReadable", path);
  if (os::ErrorNumber error = FaultFor(Op::kCheckReadable, path)) return error;
  // The open needs one handle beyond those that unfinished pages hold: with file_handles at 3 and
  // three pages open, 3 + 1 > 3 refuses it. This comes before the search, so a missing file gets
  // kTooMany too.
  if (page_handles_ + 1 > file_handles) return kTooMany;
  auto it = files.find(path);
  if (it == files.end()) return kNotFound;
  if (it->second.kind == os::EntryKind::kOther) {
    // Opening a FIFO or a device could hang the run: never done.
    std::fprintf(stderr, "FakeEnv: opened a special file: %s\n", path.c_str());
    std::abort();
  }
  // The close is the last step, so its fault shows only when the open itself went well.
  return FaultFor(Op::kClose, path);
}

os::ErrorNumber FakeEnv::ListFiles(const std::string& folder,
                                   const std::function<void(std::string_view names)>& batch) {
  std::vector<std::string> batches;
  {
    MutexLock lock(&mutex_);
    Log("ListFiles", folder);
    if (os::ErrorNumber error = FaultFor(Op::kListFiles, folder)) return error;
    const std::string prefix = folder + os::kPathSeparator;
    // Starting at the limit makes the first name open the first batch, so an empty folder yields
    // no batch. With a limit of 2, the names a, b and c arrive as "a\0b\0" and "c\0".
    std::size_t in_batch = listing_batch;
    for (const auto& [path, entry] : files) {
      if (path.compare(0, prefix.size(), prefix) != 0 ||
          entry.kind != os::EntryKind::kRegularFile) {
        continue;
      }
      std::string_view name = std::string_view(path).substr(prefix.size());
      // A separator in the remainder means the file lies in a subfolder, which is not listed.
      if (name.find(os::kPathSeparator) != std::string_view::npos) continue;
      if (in_batch == listing_batch) {
        batches.emplace_back();
        in_batch = 0;
      }
      batches.back().append(name);
      batches.back().push_back('\0');
      ++in_batch;
    }
  }
  // Not in the fake's lock: the caller measures files meanwhile.
  for (const std::string& names : batches) {
    batch(names);
    std::this_thread::sleep_for(listing_wait);
  }
  return 0;
}

// A path equals itself only if it has an entry. Two different paths are the same only when
// same_entries pairs them, in either order.
bool FakeEnv::SameEntry(const std::string& a, const std::string& b) {
  if (a == b) return files.count(a) != 0;
  return std::any_of(same_entries.begin(), same_entries.end(), [&](const auto& pair) {
    return (pair.first == a && pair.second == b) || (pair.first == b && pair.second == a);
  });
}

std::string FakeEnv::NameKey(std::string_view name) {
  std::string key(name);
  if (names_ignore_case) {
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

// A page being published: its bytes reach the fake's files at the commit.
os::ErrorNumber FakeEnv::Step(const char* name, Op op, const std::string& path) {
  // The lock ends with this call, so a caller that goes on to change `files` has to take it again.
  MutexLock lock(&mutex_);
  Log(name, path);
  return FaultFor(op, path);
}

// Holds a page's bytes in bytes_ until TakePageName. From construction until Done it counts as a
// pending page and as an open handle.
class FakeEnv::NewPageFile final : public os::NewPageFile {
 public:
  NewPageFile(FakeEnv& env, std::string target) : env_(env), target_(std::move(target)) {
    ++env_.pending_pages_;
    MutexLock lock(&env_.mutex_);
    ++env_.page_handles_;
  }
  ~NewPageFile() override { Done(); }

  os::ErrorNumber CarryOverMetadata() override {
    return Step("CarryOverMetadata", Op::kCarryOverMetadata);
  }

  os::ErrorNumber Append(std::string_view data) override {
    MutexLock lock(&env_.mutex_);
    env_.Log("Append", target_);
    // Recorded before the fault is asked for, so `appended` includes the sizes of writes that
    // failed.
    env_.appended.push_back(data.size());
    if (os::ErrorNumber error = env_.FaultFor(Op::kAppend, target_)) return error;
    bytes_.append(data);
    return 0;
  }

  os::ErrorNumber Flush() override { return Step("Flush", Op::kFlush); }

  os::ErrorNumber TakePageName() override {
    if (os::ErrorNumber error = Step("TakePageName", Op::kTakePageName)) return error;
    {
      // Taken anew, since Step has released it, and released before Done, which locks for itself.
      // Only the content is replaced, so an existing entry keeps its date.
      MutexLock lock(&env_.mutex_);
      env_.files[target_].content = bytes_;
    }
    Done();
    return 0;
  }

  os::ErrorNumber ReadBack(const os::ByteSink& sink) override {
    {
      MutexLock lock(&env_.mutex_);
      env_.Log("ReadBack", target_);
    }
    return sink(bytes_);
  }

 private:
  os::ErrorNumber Step(const char* name, Op op) { return env_.Step(name, op, target_); }
  void Done() {
    // Both the commit and the destructor come here; the flag keeps the counts from being lowered
    // twice.
    if (done_) return;
    done_ = true;
    --env_.pending_pages_;
    MutexLock lock(&env_.mutex_);
    --env_.page_handles_;
  }

  FakeEnv& env_;
  const std::string target_;
  std::string bytes_;
  bool done_ = false;
};

class FakeEnv::PageInPlace final : public os::PageInPlace {
 public:
  PageInPlace(FakeEnv& env, std::string target) : env_(env), target_(std::move(target)) {}

  os::ErrorNumber Overwrite(
      const std::function<os::ErrorNumber(const os::ByteSink& sink)>& fill) override {
    if (os::ErrorNumber error = env_.Step("Overwrite", Op::kOverwrite, target_)) return error;
    std::string bytes;
    const os::ErrorNumber error = fill([&bytes](std::string_view data) {
      bytes.append(data);
      return 0;
    });
    // `fill` ran without the lock. What it produced replaces the content even when it failed, so a
    // test sees the partly written page.
    MutexLock lock(&env_.mutex_);
    env_.files[target_].content = std::move(bytes);
    return error;
  }

 private:
  FakeEnv& env_;
  const std::string target_;
};

os::ErrorNumber FakeEnv::InspectPage(const std::string& path, os::PageFacts* facts) {
  MutexLock lock(&mutex_);
  Log("InspectPage", path);
  if (os::ErrorNumber error = FaultFor(Op::kInspectPage, path)) return error;
  auto it = files.find(path);
  // Only an entry that exists and is no regular file is refused. A missing path succeeds with
  // `exists` false, as for a new page.
  if (it != files.end() && it->second.kind != os::EntryKind::kRegularFile) return kDenied;
  facts->target = path;
  facts->exists = it != files.end();
  facts->must_stay = facts->exists && pages_that_must_stay.count(path) != 0;
  return 0;
}

void FakeEnv::RemoveAbandonedTemporaries(const os::PageFacts& facts) {
  MutexLock lock(&mutex_);
  Log("RemoveAbandonedTemporaries", facts.target);
}

os::ErrorNumber FakeEnv::MakeFileBeside(const os::PageFacts& facts,
                                        std::unique_ptr<os::NewPageFile>* file) {
  // Step has let go of mutex_ by the time the page is built, whose constructor takes it.
  if (os::ErrorNumber error = Step("MakeFileBeside", Op::kMakeFileBeside, facts.target)) {
    return error;
  }
  *file = std::make_unique<NewPageFile>(*this, facts.target);
  return 0;
}

os::ErrorNumber FakeEnv::OpenPageInPlace(const os::PageFacts& facts,
                                         std::unique_ptr<os::PageInPlace>* page) {
  if (os::ErrorNumber error = Step("OpenPageInPlace", Op::kOpenPageInPlace, facts.target)) {
    return error;
  }
  *page = std::make_unique<PageInPlace>(*this, facts.target);
  return 0;
}

os::ErrorNumber FakeEnv::OpenStandardOutput(bool* is_terminal) {
  MutexLock lock(&mutex_);
  if (!stdout_open) return kBadHandle;
  *is_terminal = terminal;
  return 0;
}

os::ErrorNumber FakeEnv::WriteStandardOutput(const char* data, std::size_t count,
                                             std::size_t* written) {
  ++stdout_writes;
  if (!stdout_open) return kBadHandle;
  // The inner min keeps the subtraction from wrapping once the output exceeds the capacity. With a
  // capacity of 10, 8 bytes held and 5 offered, 2 are written and kDiskFull is returned.
  std::size_t room = stdout_capacity_ - std::min(stdout_capacity_, standard_output.size());
  *written = std::min(room, count);
  standard_output.append(data, *written);
  return *written == count ? 0 : kDiskFull;
}

bool FakeEnv::KeysEqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

double FakeEnv::SteadySeconds() {
  MutexLock lock(&mutex_);
  return steady_seconds_;
}

bool FakeEnv::HasSpareFileHandles(std::size_t count) {
  MutexLock lock(&mutex_);
  return page_handles_ + count <= file_handles;
}

double FakeEnv::ProcessorSeconds() {
  // With a lookup wait set, the time counts as waiting, not computing. Otherwise all processors
  // seem busy since creation: 2 seconds on 4 processors give 8.
  if (lookup_wait.count() != 0) return 0;
  std::chrono::duration<double> since = std::chrono::steady_clock::now() - created_;
  return since.count() * processors;
}

namespace {

class FakeThread final : public os::Thread {
 public:
  explicit FakeThread(std::function<void()> work) : thread_(std::move(work)) {}
  // Dropping the handle waits for the work to end; a std::thread destroyed while joinable would
  // terminate the program.
  ~FakeThread() override { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace

os::ErrorNumber StartStdThread(std::function<void()> work, std::unique_ptr<os::Thread>* thread) {
  *thread = std::make_unique<FakeThread>(std::move(work));
  return 0;
}

// Polls the chosen counter until it exceeds `above`, giving up after about a second. The lock is
// released between polls, or the workers could not raise the counter.
bool FakeEnv::AwaitCount(std::size_t FakeEnv::*count, std::size_t above) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    {
      MutexLock lock(&mutex_);
      if (this->*count > above) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

os::ErrorNumber FakeEnv::StartThread(std::function<void()> work,
                                     std::unique_ptr<os::Thread>* thread) {
  {
    MutexLock lock(&mutex_);
    if (threads_started >= threads_allowed) {
      // A refusal number of 0 selects the other way of failing: an exception instead of a returned
      // error.
      if (thread_refusal == 0) throw std::bad_alloc();
      return thread_refusal;
    }
    ++threads_started;
  }
  // From the second thread on, a start waits until some lookup is past its wait. After one wait in
  // vain the flag is cleared, so later starts do not lose a second each.
  if (starts_await_a_lookup && threads_started > 1 && !AwaitCount(&FakeEnv::lookups_, 0)) {
    starts_await_a_lookup = false;
    CountWaitInVain();
  }
  std::size_t begun_before = 0;
  if (starts_await_their_lookup) {
    MutexLock lock(&mutex_);
    // Read before the thread exists, so the worker's own first lookup is sure to raise the count
    // above it.
    begun_before = lookups_begun_;
  }
  *thread = std::make_unique<FakeThread>([this, work = std::move(work)] {
    work();
    MutexLock lock(&mutex_);
    ++threads_ended_;
  });
  if (starts_await_their_lookup && !AwaitCount(&FakeEnv::lookups_begun_, begun_before)) {
    CountWaitInVain();
  }
  return 0;
}

os::CodeLocation FakeEnv::LocateCode(const void* address) {
  // Keeps the low 20 bits of the address: 0x12345678 gives 0x45678.
  return os::CodeLocation{"quendral", reinterpret_cast<std::uintptr_t>(address) & 0xFFFFF};
}

os::ErrorCause FakeEnv::ClassifyError(os::ErrorNumber error) {
  switch (error) {
    case kNotFound:
      return os::ErrorCause::kFileNotFound;
    case kBadPath:
      return os::ErrorCause::kInvalidFilename;
    case kTooMany:
      return os::ErrorCause::kTooManyOpenFiles;
    case kDenied:
      return os::ErrorCause::kAccessDenied;
    default:
      return os::ErrorCause::kOther;
  }
}

}  // namespace quendral::testing
