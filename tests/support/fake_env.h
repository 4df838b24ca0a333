// The tests' Env: the fake file system (fake_file_system.h) under the fake
// scheduler and clocks (fake_scheduler.h), composed through EnvWrapper, as
// a test hands it down in place of the platform's. Its knobs are both
// halves', by the names the tests use.
#ifndef QUENDRAL_TESTS_SUPPORT_FAKE_ENV_H_
#define QUENDRAL_TESTS_SUPPORT_FAKE_ENV_H_

#include <string>

#include "support/fake_file_system.h"
#include "support/fake_scheduler.h"

namespace quendral::testing {

// Made before the scheduler that wraps it.
struct FakeFileSystemPart {
  FakeFileSystem file_system;
};

// The order of the bases matters: they are built as listed and destroyed in reverse, so
// file_system exists for the whole life of the scheduler that refers to it. Swapped, the scheduler
// would be given a file system not yet constructed.
class FakeEnv : private FakeFileSystemPart, public FakeScheduler {
 public:
  // Set in the body because thread_refusal belongs to a base, and an initializer list cannot name
  // a base's member.
  FakeEnv() : FakeScheduler(file_system) { thread_refusal = kTooMany; }
  // A copy's reference members would need binding to its own file_system, so copying is ruled out
  // altogether.
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  using Op = FakeFileSystem::Op;
  using Entry = FakeFileSystem::Entry;
  // Repeated under this class's name for the tests. Each takes its value from FakeFileSystem, so
  // the two cannot drift apart.
  static constexpr os::ErrorNumber kNotFound = FakeFileSystem::kNotFound;
  static constexpr os::ErrorNumber kBadPath = FakeFileSystem::kBadPath;
  static constexpr os::ErrorNumber kTooMany = FakeFileSystem::kTooMany;
  static constexpr os::ErrorNumber kDenied = FakeFileSystem::kDenied;
  static constexpr os::ErrorNumber kDiskFull = FakeFileSystem::kDiskFull;
  static constexpr os::ErrorNumber kBadHandle = FakeFileSystem::kBadHandle;
  static constexpr os::ErrorNumber kExists = FakeFileSystem::kExists;
  static constexpr os::ErrorNumber kInUse = FakeFileSystem::kInUse;
  static constexpr os::ErrorNumber kUnsupported = FakeFileSystem::kUnsupported;
  static constexpr os::ErrorNumber kCrossDevice = FakeFileSystem::kCrossDevice;
  static constexpr os::ErrorNumber kLinkFound = FakeFileSystem::kLinkFound;
  static Entry MadeEntry(std::string content, os::EntryKind kind, os::CalendarDate last_write,
                         std::uint64_t identity) {
    return FakeFileSystem::MadeEntry(std::move(content), kind, last_write, identity);
  }
  static os::Sha256 FakeDigest(std::string_view bytes) { return FakeFileSystem::FakeDigest(bytes); }

  // The base that holds the file system is private, so this is how a test reaches the object
  // itself, without the scheduler around it.
  FakeFileSystem& FileSystem() { return file_system; }
  // The default date is also the one OpenFile gives to the named files it creates.
  void AddFile(const std::string& path, std::string content = "",
               os::CalendarDate last_write = {2004, 3, 5}) {
    file_system.AddFile(path, std::move(content), last_write);
  }
  void AddDirectory(const std::string& path) { file_system.AddDirectory(path); }
  void AddSpecial(const std::string& path) { file_system.AddSpecial(path); }
  // An empty path fits every path. `times` is how many calls the fault strikes: with 2, two
  // matching calls fail and the third goes through, while -1 never runs out.
  void Fail(Op op, os::ErrorNumber error, const std::string& path = "", int times = -1) {
    file_system.Fail(op, error, path, times);
  }
  void LimitStandardOutput(std::size_t bytes) { file_system.LimitStandardOutput(bytes); }
  std::size_t PendingFiles() const { return file_system.PendingFiles(); }

  // The file system's knobs and records (fake_file_system.h says what each
  // means).
  std::map<std::string, Entry>& files = file_system.files;
  // These are references, so a test that sets or reads one works on the file system's own member.
  // They are bound after the bases are built, which is why file_system can be used here. Access
  // through them takes no lock, so leave them alone while worker threads run.
  std::string& standard_output = file_system.standard_output;
  std::string& standard_error = file_system.standard_error;
  std::string& current_folder = file_system.current_folder;
  std::size_t& listing_batch = file_system.listing_batch;
  std::chrono::microseconds& listing_wait = file_system.listing_wait;
  bool& names_ignore_case = file_system.names_ignore_case;
  bool& stdout_open = file_system.stdout_open;
  bool& terminal = file_system.terminal;
  std::size_t& file_handles = file_system.file_handles;
  std::vector<std::string>& words = file_system.words;
  std::string& program_file = file_system.program_file;
  os::RawLocale& locale = file_system.locale;
  std::vector<std::string>& calls = file_system.calls;
  std::vector<std::size_t>& appended = file_system.appended;
  // StatFile reports a path in this set as having several names.
  std::set<std::string>& pages_that_must_stay = file_system.pages_that_must_stay;
  std::set<std::string>& mount_points = file_system.mount_points;
  bool& unnamed_files = file_system.unnamed_files;
  std::set<std::string>& locked_by_others = file_system.locked_by_others;
  std::set<std::string>& unopenable = file_system.unopenable;
  bool& lookups_identify = file_system.lookups_identify;
  std::vector<std::string>& content_reads = file_system.content_reads;
  // Maps a path to how many of its next digests see the file change during the read.
  std::map<std::string, int>& changing_while_read = file_system.changing_while_read;
  os::RunIdentity& run_identity = file_system.run_identity;
  std::set<std::string>& removed_on_stop = file_system.removed_on_stop;
  std::size_t& stdout_writes = file_system.stdout_writes;
  bool& turns_held_by_others = file_system.turns_held_by_others;
};

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_SUPPORT_FAKE_ENV_H_
