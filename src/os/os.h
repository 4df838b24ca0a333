// os: the one seam between Quendral and the operating system.
//
// Everything the program asks of the OS goes through Env: plain results and
// error numbers, no exceptions, no knowledge of the program's error kinds.
// posix/env_posix.cpp and windows/env_windows.cpp implement it. The run gets
// the platform's from main() and hands it down to every layer as a
// parameter, as leveldb's Options::env; tests hand down their own to inject
// faults.
//
// Conventions of every call below:
// - A file call's `folder_name_at` says where, in its path, a folder's
//   name begins (a name that ListFiles gave, after the folder as it was
//   given and the separator), or kNoFolderName where the path holds none:
//   the two forms of a name differ only on Windows, where a folder's name
//   is UTF-8 and a given one is in the ANSI code page. ("Listed" and
//   "unlisted" above this seam mean named by the filespec, or not.)
// - An ErrorNumber of 0 is success; anything else is the platform's own error
//   number (errno on POSIX, GetLastError() on Windows), which ClassifyError
//   sorts into the causes the program names.
// - Paths are byte strings used exactly as given: not trimmed, not expanded,
//   no wildcards; a relative path resolves against the current directory.
// - On failure an out-parameter is left as it was unless the call says
//   otherwise.
#ifndef QUENDRAL_OS_OS_H_
#define QUENDRAL_OS_OS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendral::os {

using ErrorNumber = int;

// The causes the program tells apart in its messages.
enum class ErrorCause {
  kFileNotFound,
  kInvalidFilename,
  kTooManyOpenFiles,
  kAccessDenied,
  // Told apart by the calls that publishing is made of.
  kExists,         // a name that is taken
  kInUse,          // held by another process for now
  kNotSupported,   // this file system cannot
  kCannotReplace,  // a read-only file system, a rename across mounts, a mount point
  kLink,           // a symbolic link where none is followed (OpenMode::kOwnToRead)
  kOther,
};

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

enum class EntryKind {
  kRegularFile,
  kDirectory,
  kOther,  // a FIFO, a socket, a device
};

// What tells that a file is still the one that was read: its size, last
// write and change to the file system's precision, and which file it is
// (device and inode; volume serial and file index on Windows). Equal
// stamps: the same bytes, as far as the system can tell.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t last_write_ns = 0;
  std::int64_t change_ns = 0;  // 0 where the system keeps none
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool identified() const { return device != 0 || inode != 0; }
  bool operator==(const FileStamp&) const = default;
};

// What a lookup tells of an entry.
struct EntryInfo {
  bool found = false;
  EntryKind kind = EntryKind::kRegularFile;
  std::uint64_t size = 0;   // in bytes, as the lookup reports it
  CalendarDate last_write;  // local calendar date
  // The last write as nanoseconds since 1970 UTC, to the file system's
  // precision: for ordering files by age.
  std::int64_t last_write_ns = 0;
  // Which file it is, where the lookup tells (Ask): 0 and 0 where not.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t change_ns = 0;  // its last change of contents or metadata
  bool IsDirectory() const { return kind == EntryKind::kDirectory; }
  FileStamp stamp() const { return FileStamp{size, last_write_ns, change_ns, device, inode}; }
  void SetStamp(const FileStamp& stamp) {
    size = stamp.size;
    last_write_ns = stamp.last_write_ns;
    change_ns = stamp.change_ns;
    device = stamp.device;
    inode = stamp.inode;
  }
};

// What Env::LookUp asks of the file system.
enum class Ask {
  // Kind, size and dates; which file it is where that comes with them
  // (POSIX), 0 and 0 where it does not (Windows).
  kFacts,
  // The same, and which file it is where that takes opening the entry
  // (Windows): its stamp, a folder's too.
  kWhichFile,
  // The kind for certain; size and dates may be the ones the system holds
  // from before. The lookup of "." in a folder then asks only for the walk
  // to it: on a network file system one round trip, not two.
  kKind,
};

// A SHA-256 digest.
using Sha256 = std::array<unsigned char, 32>;

// Locale values as the OS gives them, before any fallback is applied.
struct RawLocale {
  std::optional<std::string> date_separator;        // nullopt: none given
  std::array<std::string, 12> month_abbreviations;  // empty: none given
};

// The clocks of Env::Seconds.
enum class Clock {
  // Only goes forward, from any start: what waits are timed by.
  kSteady,
  // Processor time this process has used so far, all its threads; it grows
  // only while threads compute, not while they wait for a file system's
  // answer.
  kProcess,
  kThread,  // the same for the calling thread alone
  // The time of day: seconds since 1970 UTC, as file times are told.
  kUtc,
};

// Where code is: the file of its module, with that file's folder where the
// system tells it (a bare name where it does not), and the offset.
struct CodeLocation {
  std::string module_file;
  std::uintptr_t offset = 0;  // from the module's load address
};

// Which run this is, for telling runs apart in a folder that several share.
struct RunIdentity {
  std::string host;           // this machine's name: a run of another one (NFS)
  unsigned long process = 0;  // this process's number
};

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kDiagnosticLineEnd = "\r\n";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kDiagnosticLineEnd = "\n";
#endif

// The process's standard streams (Env::WriteStandard).
enum class Stream { kOutput, kError };

// A path's name is not one that ListFiles gave (the `folder_name_at` of the file
// calls below).
inline constexpr std::size_t kNoFolderName = static_cast<std::size_t>(-1);

// The stack of a thread that StartThread makes: its work is file calls and
// formatting, and many such threads may wait on a slow file system at once.
inline constexpr std::size_t kThreadStack = std::size_t{256} << 10;

// Where ReadWholeFile puts a file's bytes, after what the buffer held.
class ByteBuffer {
 public:
  virtual ~ByteBuffer() = default;
  // Room for `count` more bytes at the end; where it starts.
  virtual char* Extend(std::size_t count) = 0;
  // Keeps the first `size` bytes.
  virtual void Shrink(std::size_t size) = 0;
  virtual std::size_t Size() const = 0;
};

// Where a run's bytes go: a sink that takes them in order, 0 or the error.
using ByteSink = std::function<ErrorNumber(std::string_view data)>;

// What Env::StatFile tells of a path that a file is to be written at.
struct FileStatus {
  std::string final_name;  // where symlinks at the path lead (the path, where none is)
  bool exists = false;
  EntryKind kind = EntryKind::kRegularFile;
  bool several_names = false;  // hard links besides this name
  bool mount_point = false;    // something is mounted on the name
  // The folder's limits: its longest name, in bytes; its longest path, 0
  // where there is none to heed.
  std::size_t longest_name = 255;
  std::size_t longest_path = 0;
  // A symlink on the way that neither this process's user nor the
  // administrator owns: it is not followed, so final_name is where it
  // stands, and `link_owner` names its owner. Empty where there is none.
  std::string untrusted_link;
  std::string link_owner;
  // The file is another user's: its owner is not this process's user.
  bool others_file = false;
  // A rename over the file keeps its owner, ACL and attributes itself
  // (Windows' ReplaceFile): the new file need not be given them.
  bool replace_keeps_metadata = false;
  // Where runs must take turns at the steps that they could spoil for each
  // other (Env::TakeTurn), a key that names the file alike by every path
  // to it (Windows: its full path, upper-cased); empty where the system's
  // renames and removals cannot spoil each other (POSIX).
  std::string turn_key;
};

// Who owns an open file and who else may change it (File::Owner).
struct Ownership {
  bool regular = true;            // a regular file, not a FIFO or a device
  bool own = false;               // this process's user owns it
  bool others_may_write = false;  // its group or everyone may write it
  std::uint64_t size = 0;
  std::string owner;  // as the system names them
};

// Which symlinks to a file Env::ListFiles gives.
enum class ListedLinks {
  kAll,
  // Those whose owner also owns the file they lead to (on Windows, where
  // whose a link is goes unchecked: none).
  kOwnerMatches,
  kNone,
};

// What Env::CheckAccess asks of a file.
enum class Access { kRead, kWrite };

// How Env::OpenFile opens.
enum class OpenMode {
  kCreateNew,  // a new file at the path: fails, an error of kExists, where one is
  kUnnamed,    // a new file without a name in the folder at the path (LinkAt names
               // it), gone at its close unless named; kNotSupported where the
               // file system has none
  kExisting,   // the existing file, to write (not to read back): waits, as any
               // writer, for a lease's holder to let go
  kOther,      // an existing file of anybody's, to lock: never waits
  kOwnToRead,  // an existing file, to read: never through a symlink at the path
               // (an error of kLink), never waiting (a FIFO, a lease)
};

// A file opened by Env::OpenFile; destroyed, it is closed.
class File {
 public:
  virtual ~File() = default;
  // Adds bytes at the end; best in large blocks.
  virtual ErrorNumber Append(std::string_view data) = 0;
  // Empties it.
  virtual ErrorNumber Truncate() = 0;
  // Puts its bytes on the disk.
  virtual ErrorNumber Sync() = 0;
  // Gives its bytes, from the first, to `sink`.
  virtual ErrorNumber ReadAll(const ByteSink& sink) = 0;
  // Closes it now, telling of a write that failed late (a network file
  // system's). Once only. Its lock stays until it is destroyed where the
  // system can (POSIX), else it goes now: the caller holds the file's turn
  // (Env::TakeTurn) from then until the name is taken.
  virtual ErrorNumber Close() = 0;
  // Takes a lock of the file that other processes' Lock calls see, whoever
  // they run as: `wait`, until it can be had; else it fails, an error of
  // kInUse, while another holds one. Only a process that may write the
  // file holds one; one that may only read it can stand in its way (a
  // read lock), so a file that others may open is locked without `wait`. The system lets it go when
  // the file is destroyed or its process ends, however it ends.
  virtual ErrorNumber Lock(bool wait) = 0;
  // True while `path` names this very file: no other process removed or
  // replaced the name since.
  virtual bool IsAt(const std::string& path) = 0;
  // Gives it the new name `path` (an error of kExists where one is); an
  // unnamed file among them.
  virtual ErrorNumber LinkAt(const std::string& path) = 0;
  // Gives it what the file at `path` has that a new file lacks and that
  // RenameFile over that file would not keep (owner, mode bits, ACL,
  // extended attributes), and drops what the folder gave it beyond them;
  // an error of kAccessDenied where that cannot be done, the system's own
  // error where it failed otherwise (a full disk). Before any Append. Not
  // needed where FileStatus::replace_keeps_metadata says so.
  virtual ErrorNumber CopyMetadataFrom(const std::string& path) = 0;
  // Who owns it, and who else may write it.
  virtual ErrorNumber Owner(Ownership* ownership) = 0;
};

// Something held until it is destroyed (Env::TakeTurn, Env::DeferStops).
class Held {
 public:
  virtual ~Held() = default;
};

// Stops held back (Env::DeferStops), and what a stop then does first.
class HeldStops : public Held {
 public:
  // From now on a stop first removes the file at `path`, then ends the run
  // as it asks; a few at once. Called with the step that gives the name:
  // before it, a stop would remove a name another run may hold.
  void RemoveOnStop(const std::string& path) { MarkForStop(path, true); }
  // From now on a stop leaves the file at `path` alone: called with the step
  // that takes the name away (a rename, a removal), after which it may be
  // another run's.
  void KeepOnStop(const std::string& path) { MarkForStop(path, false); }

 protected:
  // Whether a stop removes the file at `path` first.
  virtual void MarkForStop(const std::string& path, bool removed) = 0;
};

// What a thread that Env::StartThread starts is for.
enum class ThreadUse {
  kGeneral,
  // Measuring files beside others: its file calls are kept from queuing on
  // the other threads' (on Linux a descriptor table of its own, since every
  // open and close takes the table's lock). Files it opens are its own and
  // closed by itself.
  kMeasuring,
};

// A thread started by Env::StartThread; destroying it waits for its work to
// end.
class Thread {
 public:
  virtual ~Thread() = default;
};

// Starts a thread running `work` into `thread`, or fails with the system's
// error (Env::StartThread for one use; tests pass their own).
using ThreadStarter =
    std::function<ErrorNumber(std::function<void()> work, std::unique_ptr<Thread>* thread)>;

// Starts threads for works 0 to `count` - 1 (`work(i)` gives the i-th) in
// order, until one cannot be had, an error or no memory, and appends them
// to `threads`: the number started. The caller does the works of the rest.
std::size_t StartThreads(const ThreadStarter& start, std::size_t count,
                         const std::function<std::function<void()>(std::size_t)>& work,
                         std::vector<std::unique_ptr<Thread>>* threads);

class Env {
 public:
  virtual ~Env() = default;

  // Looks `path` up without reading it, as `ask` says; a symlink counts as
  // its target. No such entry (a missing name or folder, a name too long,
  // a symlink loop; on Windows also an invalid name) is success with found
  // = false. Any other failure, a folder on the path that may not be
  // searched among them, returns its error number.
  virtual ErrorNumber LookUp(const std::string& path, std::size_t folder_name_at, Ask ask,
                             EntryInfo* entry) = 0;

  // Reads the whole file at `path` into `text`; never creates one. Fails on a
  // missing path and on a directory. Opens as `cat` does: a FIFO's open
  // waits for its writer, a file under a write lease waits for the lease's
  // holder to let go. A regular file is read to the size it had when
  // opened, a large one in pieces on several threads (one that ends early
  // gives what came before its end); a pipe, a FIFO or a device to its
  // writers' end or to its first NUL byte, where the text ends anyway.
  // Windows shares read access only.
  virtual ErrorNumber ReadWholeFile(const std::string& path, ByteBuffer* text) = 0;
  // Whether this process may use the existing file at `path` for `access`:
  // 0, or the error that says why not. Never creates a file.
  // - kRead: opens it read-only and closes it again, as proof; the open's
  //   error, else the close's. Never waits for a FIFO's writer (a FIFO put
  //   there after the lookup opens at once), but waits for a write lease to
  //   be let go. The caller has looked the path up and found a regular
  //   file; a directory reached anyway either fails here or passes. Windows
  //   shares reading and writing.
  // - kWrite: as a regular file; else what opening it to write would fail
  //   with (a directory, a special file, a file it may not write, a
  //   read-only mount). Leaves the file unopened where the system can tell
  //   without: watchers see nothing.
  virtual ErrorNumber CheckAccess(const std::string& path, Access access,
                                  std::size_t folder_name_at) = 0;

  // Calls `batch` with the name of every regular file directly in `folder`,
  // a symlink to one included, in the order the folder gives them, each name
  // as this file system holds it (its bytes on POSIX; on Windows, whose
  // names are UTF-16, in UTF-8, whatever the ANSI code page): many at
  // a time, each name followed by a NUL byte, so that the caller may work
  // on one batch while the next is read. Folders, special files and links
  // that lead to no file are left out; so, on Windows, are files marked
  // hidden or system, as Explorer leaves them out. Fails with the system's
  // error when the folder cannot be read, after the batches read before.
  // `links` says which of the symlinks to a file are given.
  virtual ErrorNumber ListFiles(const std::string& folder, ListedLinks links,
                                const std::function<void(std::string_view names)>& batch) = 0;
  // The form in which this file system compares names: the name itself on
  // POSIX, upper-cased on Windows, whose names match without regard to case.
  // `from_folder`: a name as ListFiles gave it, else as paths give it; the keys
  // of both compare with each other.
  virtual std::string NameKey(std::string_view name, bool from_folder) = 0;

  // Reads the file at `path` from its first byte to its end, in large
  // blocks with read-ahead asked for, and gives its SHA-256 (the system's
  // own library) with its stamps as opened and as read to the end. Safe on
  // any thread. Fails with the open's or a read's error, or where the
  // system has no SHA-256 to give.
  virtual ErrorNumber DigestFile(const std::string& path, std::size_t folder_name_at,
                                 Sha256* digest, FileStamp* opened, FileStamp* read) = 0;

  // The calls that publishing a file is made of (publish/ holds the policy
  // over them). No folder is made; paths are used as given.
  //
  // What is at `path` (a symlink followed to its end where this user or
  // the administrator owns it, the folders on the way as they are) and the
  // limits of its folder; a missing name is success with exists = false, a
  // missing folder fails.
  virtual ErrorNumber StatFile(const std::string& path, FileStatus* status) = 0;
  // Opens the file at `path` as `mode` says; a new file is made as any
  // (the umask, the folder's default ACL), but `owner_only`: readable and
  // writable by its owner alone.
  virtual ErrorNumber OpenFile(const std::string& path, OpenMode mode, bool owner_only,
                               std::unique_ptr<File>* file) = 0;
  // Gives the file at `from` the name `to` in one step, replacing a file
  // there, so that readers see the one or the other. On failure both are
  // as they were. Fails with an
  // error of kInUse while another process holds `to` open in a way that
  // stands in the way of its replacing; it passes once that lets go.
  virtual ErrorNumber RenameFile(const std::string& from, const std::string& to) = 0;
  virtual ErrorNumber RemoveFile(const std::string& path) = 0;
  // Puts the folder's names on the disk, so that a name given survives a
  // power cut; best effort.
  virtual void SyncFolder(const std::string& folder) = 0;
  // Waits until no other process of the session holds the turn named
  // `name` (letters, digits and "-"), `wait_seconds` at most, then holds
  // it in `*turn`; the system hands it on when its holder ends, however it
  // ends. A wait that ran out is an error of kInUse. Asked only where
  // StatFile gave a turn_key.
  virtual ErrorNumber TakeTurn(const std::string& name, double wait_seconds,
                               std::unique_ptr<Held>* turn) = 0;
  // While held, a stop (Ctrl-C, SIGTERM...) waits; when it is let go, a
  // stop that came meanwhile ends the run as it asked.
  virtual std::unique_ptr<HeldStops> DeferStops() = 0;
  // Which run this is (RunIdentity).
  virtual RunIdentity Identity() = 0;

  // Prepares standard output for writing: fails when it was not open when
  // the process started; else tells whether it is a terminal (a console on
  // Windows).
  virtual ErrorNumber OpenStandardOutput(bool* is_terminal) = 0;
  // Writes to standard output or standard error like Write, waiting while a
  // non-blocking pipe is full; fails when it is not open. Standard error
  // takes the program's diagnostics, a line each (ending in
  // kDiagnosticLineEnd).
  virtual ErrorNumber WriteStandard(Stream stream, const char* data, std::size_t count,
                                    std::size_t* written) = 0;
  // The current folder, to tell where a relative path was looked for; empty
  // when the system cannot tell.
  virtual std::string CurrentFolder() = 0;
  // The system's own words for an error number.
  virtual std::string DescribeError(ErrorNumber error) = 0;

  // The date separator and month names of the user's locale, as the OS gives
  // them (no fallbacks applied).
  virtual RawLocale ReadLocale() = 0;
  // Whole-string comparison ignoring letter case under the user's locale.
  virtual bool KeysEqualIgnoringCase(std::string_view a, std::string_view b) = 0;

  // How many processors this process may run on (its affinity), at least 1.
  virtual unsigned ProcessorCount() = 0;
  // Seconds on `clock`; 0 where the system cannot tell.
  virtual double Seconds(Clock clock) = 0;
  // Waits `seconds` on the steady clock.
  virtual void Sleep(double seconds) = 0;
  // True when this process may open `count` more files at once (a limit on
  // open descriptors leaves room for them); true where handles have no such
  // limit.
  virtual bool HasSpareFileHandles(std::size_t count) {
    (void)count;
    return true;
  }
  // Starts a thread with a small stack (kThreadStack) running `work`, for
  // `use`; fails with the system's error when no thread can be had.
  virtual ErrorNumber StartThread(std::function<void()> work, ThreadUse use,
                                  std::unique_ptr<Thread>* thread) = 0;

  // The command line's words, the program's own name first; empty words kept.
  virtual std::vector<std::string> CommandLineWords() = 0;

  // The module holding `address` and the offset in it. An address outside
  // every module, or nullptr, is the program's own file at offset 0.
  virtual CodeLocation LocateCode(const void* address) = 0;
  // Which of the program's causes an error number of this platform is.
  virtual ErrorCause ClassifyError(ErrorNumber error) = 0;
};

// The platform's own Env (posix/env_posix.cpp or windows/env_windows.cpp).
Env& PlatformEnv();

// True when `a` and `b` both name one existing entry, whatever the paths (a
// folder reached by two routes, a file and a hard link to it), as their
// stamps identify it; false where the system identifies neither.
bool SameEntry(Env& env, const std::string& a, const std::string& b);

// True when `path` names an existing entry that is not a directory; nothing
// is opened, and a lookup that fails counts as no entry.
bool IsExistingFile(Env& env, const std::string& path);
// The same rule on an entry already looked up: so listed files are tested,
// where a lookup that fails is no missing file but the run's failure.
bool IsExistingFile(const EntryInfo& entry);

// Called once from main(): hands over the C runtime's arguments (used where
// the OS passes them split) and sets the locale from the environment.
void InitProcess(int argc, char** argv);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_OS_H_
