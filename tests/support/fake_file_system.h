// The file system half of the tests' Env: files, folders and publishing's
// calls answered from memory, any call failed on request, so that fault
// cases run without root, full disks or timing tricks. Threads, waits and
// clocks are FakeScheduler's (fake_scheduler.h); FakeEnv (fake_env.h)
// composes the two.
#ifndef QUENDRAL_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_
#define QUENDRAL_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "os/mutex.h"
#include "os/os.h"

namespace quendral::testing {

class FakeFile;

class FakeFileSystem : public os::Env {
 public:
  enum class Op {
    kLookUp,
    kReadWholeFile,
    kCheckReadable,
    kListFiles,
    kClose,  // the close after a readability check
    // The calls that publishing a file is made of. A fault given for a
    // file's path fails them on that path, and on the temporary and
    // unnamed files made in its folder.
    kStatFile,
    kCheckWritable,
    kCreateFile,  // a new file, named or unnamed
    kOpenInPlace,
    kCopyMetadata,
    kAppend,
    kSync,
    kLinkAt,
    kRename,
    kTruncate,
    kDigestFile,
  };

  struct Entry {
    std::string content;
    os::EntryKind kind = os::EntryKind::kRegularFile;
    os::CalendarDate last_write{2004, 3, 5};
    std::uint64_t identity = 0;  // which file the name holds: 0, one made by the test
    std::int64_t change_ns = 0;  // moved on by a test that changes the file behind its stamp
    // Whose it is: empty, this user's; else another user's name.
    std::string owner;
    bool others_may_write = false;
    // A symlink to a file (that the entry describes), and whose the link
    // is: empty, this user's or root's.
    bool link = false;
    std::string link_owner;
  };

  static Entry MadeEntry(std::string content, os::EntryKind kind, os::CalendarDate last_write,
                         std::uint64_t identity) {
    Entry entry;
    entry.content = std::move(content);
    entry.kind = kind;
    entry.last_write = last_write;
    entry.identity = identity;
    return entry;
  }

  // Error numbers the fake's own ClassifyError knows.
  static constexpr os::ErrorNumber kNotFound = 2;
  static constexpr os::ErrorNumber kBadPath = 3;
  static constexpr os::ErrorNumber kTooMany = 4;
  static constexpr os::ErrorNumber kDenied = 5;
  static constexpr os::ErrorNumber kDiskFull = 112;
  static constexpr os::ErrorNumber kBadHandle = 6;
  static constexpr os::ErrorNumber kExists = 80;
  static constexpr os::ErrorNumber kInUse = 32;
  static constexpr os::ErrorNumber kUnsupported = 50;
  static constexpr os::ErrorNumber kCrossDevice = 17;
  static constexpr os::ErrorNumber kLinkFound = 40;

  void AddFile(const std::string& path, std::string content = "",
               os::CalendarDate last_write = {2004, 3, 5});
  void AddDirectory(const std::string& path);
  // A FIFO, a socket or a device: opening it is a fault of the caller.
  void AddSpecial(const std::string& path);
  // Makes `op` on `path` (any path when empty) fail with `error`, the
  // first `times` calls or all; a lookup that fails with kNotFound reports
  // nothing there.
  void Fail(Op op, os::ErrorNumber error, const std::string& path = "", int times = -1);
  // Standard output accepts this many bytes, then fails with kDiskFull.
  void LimitStandardOutput(std::size_t bytes) { stdout_capacity_ = bytes; }

  std::map<std::string, Entry> files;
  std::string standard_output;
  std::string standard_error;  // the diagnostics, one line each
  std::string current_folder = "/work";
  std::size_t listing_batch = 2;
  // Each batch of a listing is followed by this wait, as in a large folder.
  std::chrono::microseconds listing_wait{0};
  // Names compare as on Windows, without regard to case.
  bool names_ignore_case = false;
  bool stdout_open = true;
  bool terminal = false;
  // The files the process may hold open at once: the page's file beside the
  // page holds one, and each readability check needs one for its moment.
  std::size_t file_handles = static_cast<std::size_t>(-1);
  std::vector<std::string> words = {"quendral"};
  std::string program_file;  // the program's own code is in it (LocateCode)
  os::RawLocale locale;
  std::vector<std::string> calls;     // "Op path" for every file call, in order
  std::vector<std::size_t> appended;  // the size of every file Append, in order
  // Temporary files beside a published file, and unnamed ones, that did
  // not take its name and are not removed yet; none after every save.
  std::size_t PendingFiles() const;
  // Files with more names than one, and files something is mounted on:
  // written in place.
  std::set<std::string> pages_that_must_stay;
  std::set<std::string> mount_points;
  // The file system has unnamed files (Linux's O_TMPFILE).
  bool unnamed_files = true;
  // Files that other processes hold locked, and files this one may not
  // open (another user's).
  std::set<std::string> locked_by_others;
  std::set<std::string> unopenable;
  // Lookups tell which file an entry is, as on POSIX (on Windows only
  // those that ask for its identity).
  bool lookups_identify = true;
  // The files whose contents DigestFile read, one a read; and those that
  // change while the next this many reads of them go on.
  std::vector<std::string> content_reads;
  std::map<std::string, int> changing_while_read;
  // The fake's digest of `bytes`: the same bytes, the same digest.
  static os::Sha256 FakeDigest(std::string_view bytes);
  os::RunIdentity run_identity{"fakehost", 4242};
  // The paths a stop would remove now.
  std::set<std::string> removed_on_stop;
  std::size_t stdout_writes = 0;

  // A lookup that asks for identity is not logged, and no fault fails it.
  os::ErrorNumber LookUp(const std::string& path, std::size_t folder_name_at, os::Ask ask,
                         os::EntryInfo* entry) override;
  os::ErrorNumber ReadWholeFile(const std::string& path, os::ByteBuffer* text) override;
  os::ErrorNumber CheckAccess(const std::string& path, os::Access access,
                              std::size_t folder_name_at) override;
  // The regular files whose path is `folder`, the separator and a name, in
  // batches of `listing_batch` names.
  os::ErrorNumber ListFiles(const std::string& folder, os::ListedLinks links,
                            const std::function<void(std::string_view names)>& batch) override;
  std::string NameKey(std::string_view name, bool from_folder) override;
  os::ErrorNumber DigestFile(const std::string& path, std::size_t folder_name_at,
                             os::Sha256* digest, os::FileStamp* opened,
                             os::FileStamp* read) override;
  os::ErrorNumber StatFile(const std::string& path, os::FileStatus* status) override;

  // A file made (named or unnamed) reaches `files` when it is named;
  // writing in place overcomes kDenied and kCrossDevice.
  os::ErrorNumber OpenFile(const std::string& path, os::OpenMode mode, bool owner_only,
                           std::unique_ptr<os::File>* file) override;
  os::ErrorNumber RenameFile(const std::string& from, const std::string& to) override;
  os::ErrorNumber RemoveFile(const std::string& path) override;
  void SyncFolder(const std::string& folder) override;
  os::ErrorNumber TakeTurn(const std::string& name, double wait_seconds,
                           std::unique_ptr<os::Held>* turn) override;
  // Another process of the session holds every turn for longer than any
  // run waits.
  bool turns_held_by_others = false;
  std::unique_ptr<os::HeldStops> DeferStops() override;
  os::RunIdentity Identity() override { return run_identity; }
  // Standard error's lines end in '\n' here, whatever the platform.
  os::ErrorNumber WriteStandard(os::Stream stream, const char* data, std::size_t count,
                                std::size_t* written) override;
  os::ErrorNumber OpenStandardOutput(bool* is_terminal) override;
  std::string CurrentFolder() override { return current_folder; }
  std::string DescribeError(os::ErrorNumber error) override {
    return "error " + std::to_string(error);
  }
  os::RawLocale ReadLocale() override { return locale; }
  bool KeysEqualIgnoringCase(std::string_view a, std::string_view b) override;
  // Threads, clocks and waits as the machine has them: FakeScheduler
  // answers them in FakeEnv.
  unsigned ProcessorCount() override { return 1; }
  double Seconds(os::Clock clock) override;
  void Sleep(double seconds) override;
  bool HasSpareFileHandles(std::size_t count) override;
  os::ErrorNumber StartThread(std::function<void()> work, os::ThreadUse use,
                              std::unique_ptr<os::Thread>* thread) override;
  std::vector<std::string> CommandLineWords() override { return words; }
  os::CodeLocation LocateCode(const void* address) override;
  os::ErrorCause ClassifyError(os::ErrorNumber error) override;

 private:
  os::ErrorNumber Identify(const std::string& path, os::EntryInfo* entry);
  // The folder was added, or a file in it was.
  bool HoldsFolder(const std::string& folder) const REQUIRES(mutex_);
  os::ErrorNumber CheckReadable(const std::string& path);
  os::ErrorNumber CheckWritable(const std::string& path);
  struct Fault {
    Op op;
    os::ErrorNumber error;
    std::string path;
    int times;  // -1: every time
  };
  friend class FakeFile;
  void Release(const FakeFile& file) EXCLUDES(mutex_);
  os::FileStamp StampOf(const std::string& path, const Entry& entry) const;

  os::ErrorNumber FaultFor(Op op, const std::string& path) REQUIRES(mutex_);
  void Log(const char* op, const std::string& path) REQUIRES(mutex_) {
    calls.push_back(std::string(op) + " " + path);
  }

  // Listed files are measured on worker threads: every call holds this.
  mutable Mutex mutex_;
  std::vector<Fault> faults_ GUARDED_BY(mutex_);
  std::size_t unnamed_pending_ = 0;
  std::size_t page_handles_ GUARDED_BY(mutex_) = 0;  // files open for publishing
  std::uint64_t next_identity_ = 1;
  // The locks the fake's own files hold, by which file (FakeFile::LockKey).
  std::map<std::string, const FakeFile*> locks_ GUARDED_BY(mutex_);
  std::size_t stdout_capacity_ = static_cast<std::size_t>(-1);
};

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_
