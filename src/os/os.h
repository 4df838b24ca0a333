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

// What a directory lookup tells without opening the file.
struct EntryInfo {
  bool found = false;
  EntryKind kind = EntryKind::kRegularFile;
  std::uint64_t size = 0;   // in bytes, as the lookup reports it
  CalendarDate last_write;  // local calendar date
  // The last write as nanoseconds since 1970 UTC, to the file system's
  // precision: for ordering files by age.
  std::int64_t last_write_ns = 0;
  bool IsDirectory() const { return kind == EntryKind::kDirectory; }
};

// Locale values as the OS gives them, before any fallback is applied.
struct RawLocale {
  std::optional<std::string> date_separator;        // nullopt: none given
  std::array<std::string, 12> month_abbreviations;  // empty: none given
};

struct CodeLocation {
  std::string module_file_name;  // without its directory
  std::uintptr_t offset = 0;     // from the module's load address
};

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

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

// What a run knows of the page it publishes, from Env::InspectPage.
struct PageFacts {
  std::string target;  // the name that holds the page: a symlink at the path followed
  bool exists = false;
  // Replacing the page would part it from what others rely on or cannot be
  // done (more hard links than one, a page that is a mount point): it is
  // written in place.
  bool must_stay = false;
};

// Where a run's bytes go: a sink that takes them in order, 0 or the error.
using ByteSink = std::function<ErrorNumber(std::string_view data)>;

// The new page's own file beside the page, from Env::MakeFileBeside. Held
// by this run alone while it lives: no later run takes it for abandoned,
// and a stop (Ctrl-C, SIGTERM...) removes it. Destroyed before it took the
// page's name, it is removed and nothing is left of it.
class NewPageFile {
 public:
  virtual ~NewPageFile() = default;
  // Gives it what the old page had that a new file lacks (owner, mode, ACL,
  // extended attributes), where the platform's replace does not; EPERM (or
  // the platform's own) when it cannot be done. Called before any Append.
  virtual ErrorNumber CarryOverMetadata() = 0;
  // Adds bytes at the end; best in large blocks.
  virtual ErrorNumber Append(std::string_view data) = 0;
  // Puts its bytes on the disk.
  virtual ErrorNumber Flush() = 0;
  // Takes the page's name in one step, so that readers see the old page or
  // the whole new one, and flushes the folder (best effort). On failure the
  // old page is as it was and the file still has its bytes. Once only.
  virtual ErrorNumber TakePageName() = 0;
  // Gives its bytes, from the first, to `sink` (the in-place fallback).
  virtual ErrorNumber ReadBack(const ByteSink& sink) = 0;
};

// The page itself, open for writing in place, from Env::OpenPageInPlace.
class PageInPlace {
 public:
  virtual ~PageInPlace() = default;
  // Empties the page, gives it what `fill` hands its sink, and puts it on
  // the disk. Other runs' in-place writes wait for this one; a stop that
  // comes meanwhile ends the run once the page is whole. Once only.
  virtual ErrorNumber Overwrite(const std::function<ErrorNumber(const ByteSink& sink)>& fill) = 0;
};

// A thread started by Env::StartThread; destroying it waits for its work to
// end.
class Thread {
 public:
  virtual ~Thread() = default;
};

// Starts a thread running `work` into `thread`, or fails with the system's
// error (Env::StartThread; tests pass their own).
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

  // Looks `path` up without opening it; a symlink counts as its target.
  // No such entry (a missing name or folder, a name too long, a symlink
  // loop; on Windows also an invalid name) is success with found = false.
  // Any other failure, a folder on the path that may not be searched among
  // them, returns its error number.
  virtual ErrorNumber LookUp(const std::string& path, EntryInfo* entry) = 0;

  // Looks up "." in `folder`, as LookUp does: found as a directory where
  // `folder` is a folder this process may search; a folder that may not be
  // searched fails with its error. Only the walk to it is asked of the file
  // system: on a network one that is one round trip, not two, and the
  // answer's size and date may be the system's cached ones.
  virtual ErrorNumber LookUpInside(const std::string& folder, EntryInfo* entry) {
    return LookUp(folder + kPathSeparator + ".", entry);
  }

  // Reads the whole file at `path` into `text`; never creates one. Fails on a
  // missing path and on a directory. Opens as `cat` does: a FIFO's open
  // waits for its writer, a file under a write lease waits for the lease's
  // holder to let go. A regular file is read to the size it had when
  // opened, a large one in pieces on several threads (one that ends early
  // gives what came before its end); a pipe, a FIFO or a device to its
  // writers' end or to its first NUL byte, where the text ends anyway.
  // Windows shares read access only.
  virtual ErrorNumber ReadWholeFile(const std::string& path, ByteBuffer* text) = 0;
  // Opens the file read-only and closes it again: proof that it may be read;
  // the open's error, else the close's. Never creates one; never waits for
  // a FIFO's writer (a FIFO put there after the lookup opens at once), but
  // waits for a write lease to be let go. The caller has looked the path up
  // and found a regular file; a directory reached anyway either fails here
  // or passes. Windows shares reading and writing.
  virtual ErrorNumber CheckReadable(const std::string& path) = 0;

  // Calls `batch` with the name of every regular file directly in `folder`,
  // a symlink to one included, in the order the folder gives them, each name
  // as this file system holds it (its bytes on POSIX; on Windows, whose
  // names are UTF-16, in UTF-8, whatever the ANSI code page): many at
  // a time, each name followed by a NUL byte, so that the caller may work
  // on one batch while the next is read. Folders, special files and links
  // that lead to no file are left out; so, on Windows, are files marked
  // hidden or system, as Explorer leaves them out. Fails with the system's
  // error when the folder cannot be read, after the batches read before.
  virtual ErrorNumber ListFiles(const std::string& folder,
                                const std::function<void(std::string_view names)>& batch) = 0;
  // True when `a` and `b` both name one existing entry, whatever the paths
  // (a folder reached by two routes, a file and a hard link to it).
  virtual bool SameEntry(const std::string& a, const std::string& b) = 0;
  // The form in which this file system compares names: the name itself on
  // POSIX, upper-cased on Windows, whose names match without regard to case.
  // NameKey takes a name as paths give it, ListedNameKey one as ListFiles
  // gave it; their keys compare with each other.
  virtual std::string NameKey(std::string_view name) = 0;
  virtual std::string ListedNameKey(std::string_view name) { return NameKey(name); }
  // LookUp and CheckReadable of a file that ListFiles gave: `path` is the
  // folder as it was given, the separator, then, from `name_at`, the name as
  // ListFiles gave it (the two differ in form only on Windows).
  virtual ErrorNumber LookUpListed(const std::string& path, std::size_t name_at, EntryInfo* entry) {
    (void)name_at;
    return LookUp(path, entry);
  }
  virtual ErrorNumber CheckReadableListed(const std::string& path, std::size_t name_at) {
    (void)name_at;
    return CheckReadable(path);
  }

  // The primitives that publishing a page is made of (publish/ holds the
  // policy above them). No folder is made; paths are used as given.
  //
  // What the page at `path` is. Fails, creating and changing nothing, on a
  // missing folder, on an entry that is not a regular file (a directory, a
  // FIFO, a device) and on a page the user may not write; checking that
  // opens no file. POSIX: a symlink at `path` stays and its target is the
  // page. Windows: a page never must stay.
  virtual ErrorNumber InspectPage(const std::string& path, PageFacts* facts) = 0;
  // Removes the temporary files that runs on this host left beside the page
  // when they were killed; another run's, another host's, another page's
  // stay. POSIX: the named slots ".NAME.quendral-HOST-sN" that no run holds
  // (found by name: the folder is not read). Windows: "NAME.quendral-PID-N.tmp"
  // of processes that no longer exist.
  virtual void RemoveAbandonedTemporaries(const PageFacts& facts) = 0;
  // Makes the new page's file beside the page. A new page is made as any
  // new file is (the umask, the folder's default ACL); one that replaces
  // a page is private (0600) until CarryOverMetadata. POSIX: an unnamed
  // file (O_TMPFILE) where the file system has them, else the first free
  // slot, else ".NAME.quendral-HOST-PID-XXXXXX" (the folder is then read
  // for what ended runs left). Windows: "NAME.quendral-PID-N.tmp".
  virtual ErrorNumber MakeFileBeside(const PageFacts& facts,
                                     std::unique_ptr<NewPageFile>* file) = 0;
  // Opens the existing page for writing in place (waiting, as any writer,
  // for a lease's holder to let go).
  virtual ErrorNumber OpenPageInPlace(const PageFacts& facts,
                                      std::unique_ptr<PageInPlace>* page) = 0;
  // True for an error of making the file beside the page or of its taking
  // the name that writing the page in place overcomes (a folder the user
  // may not write, a page that is a mount point); never for a full disk,
  // which must not cost the old page. Windows: none.
  virtual bool InPlaceOvercomes(ErrorNumber error) = 0;

  // Prepares standard output for writing: fails when it was not open when
  // the process started; else tells whether it is a terminal (a console on
  // Windows).
  virtual ErrorNumber OpenStandardOutput(bool* is_terminal) = 0;
  // Writes to standard output like Write, waiting while a non-blocking pipe
  // is full; fails when it is not open.
  virtual ErrorNumber WriteStandardOutput(const char* data, std::size_t count,
                                          std::size_t* written) = 0;

  // Writes one line of the program's diagnostics, `text` and a line break,
  // to standard error. Failures are ignored: a diagnostic never changes
  // what a run does.
  virtual void WriteDiagnostic(std::string_view text) = 0;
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
  // Processor time this process has used so far, all its threads, in
  // seconds; it grows only while threads compute, not while they wait for
  // a file system's answer. 0 where the system cannot tell.
  virtual double ProcessorSeconds() = 0;
  // The same for the calling thread alone.
  virtual double ThreadProcessorSeconds() = 0;
  // Seconds on a clock that only goes forward, from any start: what waits
  // are timed by beside the processor times above.
  virtual double SteadySeconds();
  // True when this process may open `count` more files at once (a limit on
  // open descriptors leaves room for them); true where handles have no such
  // limit.
  virtual bool HasSpareFileHandles(std::size_t count) {
    (void)count;
    return true;
  }
  // Starts a thread with a small stack (kThreadStack) running `work`; fails
  // with the system's error when no thread can be had.
  virtual ErrorNumber StartThread(std::function<void()> work, std::unique_ptr<Thread>* thread) = 0;
  // Called first on a thread that measures files beside others: keeps its
  // file calls from queuing on the other threads' (on Linux a descriptor
  // table of its own, since every open and close takes the table's lock).
  // Files it opens are its own and closed by itself.
  virtual void PrepareMeasuringThread() = 0;

  // The path of the running program's own file; empty when the system
  // cannot tell.
  virtual std::string ProgramFile() = 0;

  // The command line's words, the program's own name first; empty words kept.
  virtual std::vector<std::string> CommandLineWords() = 0;

  // The module holding `address` and the offset in it. An address outside
  // every module, or nullptr, is named as the program's own file at offset 0.
  virtual CodeLocation LocateCode(const void* address) = 0;
  // Which of the program's causes an error number of this platform is.
  virtual ErrorCause ClassifyError(ErrorNumber error) = 0;
};

// The platform's own Env (posix/env_posix.cpp or windows/env_windows.cpp).
Env& PlatformEnv();

// True when `path` names an existing entry that is not a directory; nothing
// is opened, and a lookup that fails counts as no entry.
bool IsExistingFile(Env& env, const std::string& path);
// The same rule on an entry already looked up: so listed files are tested,
// where a lookup that fails is no missing file but the run's failure.
bool IsExistingFile(const EntryInfo& entry);

// True for a name that publishing a page gives its temporary files beside
// it, on this platform.
bool IsPublishingTemporary(std::string_view name);

// Called once from main(): hands over the C runtime's arguments (used where
// the OS passes them split) and sets the locale from the environment.
void InitProcess(int argc, char** argv);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_OS_H_
