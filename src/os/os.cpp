// What os.h declares that every platform shares.
#include "os/os.h"

#include <chrono>
#include <new>

namespace quendral::os {

// With `count` 4 and a failed start at work 2, the result is 2: the caller runs works 2 and 3
// itself.
std::size_t StartThreads(const ThreadStarter& start, std::size_t count,
                         const std::function<std::function<void()>(std::size_t)>& work,
                         std::vector<std::unique_ptr<Thread>>* threads) {
  std::size_t started = 0;
  try {
    // Room is made before any thread runs, so push_back cannot throw and lose a started thread
    // uncounted, its work then done twice.
    threads->reserve(threads->size() + count);
    for (; started < count; ++started) {
      std::unique_ptr<Thread> thread;
      if (!start || start(work(started), &thread) != 0) break;
      threads->push_back(std::move(thread));
    }
  } catch (const std::bad_alloc&) {
    // No memory to be had: the caller does the rest.
  }
  return started;
}

bool SameEntry(Env& env, const std::string& a, const std::string& b) {
  EntryInfo first, second;
  // Two unidentified entries would compare equal, 0 and 0 on both sides; testing `first` is
  // enough, as `second` must match it.
  return env.LookUp(a, kNoFolderName, Ask::kWhichFile, &first) == 0 && first.found &&
         env.LookUp(b, kNoFolderName, Ask::kWhichFile, &second) == 0 && second.found &&
         first.stamp().identified() && first.device == second.device && first.inode == second.inode;
}

bool IsExistingFile(const EntryInfo& entry) { return entry.found && !entry.IsDirectory(); }

bool IsExistingFile(Env& env, const std::string& path) {
  EntryInfo entry;
  // A FIFO or device passes too: only directories are ruled out.
  return env.LookUp(path, kNoFolderName, Ask::kFacts, &entry) == 0 && IsExistingFile(entry);
}

}  // namespace quendral::os
