/*
 * Keeps a whole file system in the `files` map and answers the platform's calls from it, with
 * faults that a test plants through Fail. Calls that reach the entries hold mutex_, log
 * themselves, and as a rule ask FaultFor before doing their work. OpenFile hands out FakeFile
 * objects that write back into `files` or, while unnamed, into a buffer of their own until LinkAt
 * gives them a name. An identity number ties an open file to its entry, so that renames and
 * replacements are noticed. Counts of open handles and of unnamed files rise in OpenFile and fall
 * again when the file is closed or linked.
 */
#include "support/fake_file_system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "os/path.h"
#include "publish/temporary_names.h"
#include "support/fake_scheduler.h"

namespace quendral::testing {

void FakeFileSystem::AddFile(const std::string& path, std::string content,
                             os::CalendarDate last_write) {
  // Identity 0 marks an entry the test made; StampOf and LockKey then go by the path instead.
  // Files created through OpenFile take their number from next_identity_.
  files[path] = MadeEntry(std::move(content), os::EntryKind::kRegularFile, last_write, 0);
}

void FakeFileSystem::AddDirectory(const std::string& path) {
  files[path] = MadeEntry("", os::EntryKind::kDirectory, {}, 0);
}

void FakeFileSystem::AddSpecial(const std::string& path) {
  files[path] = MadeEntry("", os::EntryKind::kOther, {}, 0);
}

void FakeFileSystem::Fail(Op op, os::ErrorNumber error, const std::string& path, int times) {
  MutexLock lock(&mutex_);
  faults_.push_back(Fault{op, error, path, times});
}

namespace {

// The last part of an unnamed file's path. OpenFile joins it to the folder, and FakeFile::unnamed
// recognises the file by it.
constexpr std::string_view kUnnamed = "(unnamed)";

// A file that publishing makes beside another, named or not.
bool IsMadeBeside(std::string_view path) {
  const std::string_view name = os::BaseNameOf(path);
  return name == kUnnamed || IsPublishingTemporary(name);
}

}  // namespace

// Not const, since a match uses up one of the fault's times. The first fault that fits wins, in
// the order they were added, and the caller must hold mutex_.
os::ErrorNumber FakeFileSystem::FaultFor(Op op, const std::string& path) {
  for (Fault& fault : faults_) {
    if (fault.op != op || fault.times == 0) continue;
    // A fault set for a page also strikes the files made beside it, whose names a test cannot know
    // beforehand: one for "out/page" also fits "out/(unnamed)".
    if (fault.path.empty() || fault.path == path ||
        (IsMadeBeside(path) && os::FolderOf(fault.path) == os::FolderOf(path))) {
      // A positive count runs down to 0, after which the loop skips the fault. A negative one is
      // never lowered and so lasts.
      if (fault.times > 0) --fault.times;
      return fault.error;
    }
  }
  return 0;
}

os::ErrorNumber FakeFileSystem::LookUp(const std::string& path, std::size_t, os::Ask ask,
                                       os::EntryInfo* entry) {
  // Handed on before the lock is taken, because Identify locks mutex_ itself.
  if (ask == os::Ask::kWhichFile) return Identify(path, entry);
  MutexLock lock(&mutex_);
  Log("LookUp", path);
  os::ErrorNumber error = FaultFor(Op::kLookUp, path);
  if (error != 0 && error != kNotFound) return error;
  auto it = files.find(path);
  // "FOLDER/." is the folder, as a file system resolves it (unless a test
  // made it an entry of its own).
  const std::string dot = std::string(1, os::kPathSeparator) + ".";
  // The longer path is tried only when it has no entry of its own. "docs/." then finds "docs" if
  // that is a directory; a regular file of that name counts as missing.
  if (it == files.end() && path.size() > dot.size() && path.compare(path.size() - 2, 2, dot) == 0) {
    it = files.find(path.substr(0, path.size() - 2));
    if (it != files.end() && it->second.kind != os::EntryKind::kDirectory) it = files.end();
  }
  *entry = os::EntryInfo();
  // A planted kNotFound ends here with success and an empty entry, just as a path without an entry
  // does. Other faults have returned already.
  if (it == files.end() || error != 0) return 0;
  entry->found = true;
  entry->kind = it->second.kind;
  entry->size = it->second.content.size();
  entry->last_write = it->second.last_write;
  const os::CalendarDate& date = it->second.last_write;
  // Ordered as the dates are: enough for ordering by age.
  entry->last_write_ns =
      static_cast<std::int64_t>(date.year * 10000 + date.month * 100 + date.day) * 1000000000;
  // Without this knob the device, inode and change time keep their defaults, and only kWhichFile
  // lookups give a file's identity.
  if (lookups_identify) {
    const os::FileStamp stamp = StampOf(path, it->second);
    entry->device = stamp.device;
    entry->inode = stamp.inode;
    entry->change_ns = stamp.change_ns;
  }
  return 0;
}

os::FileStamp FakeFileSystem::StampOf(const std::string& path, const Entry& entry) const {
  os::FileStamp stamp;
  stamp.size = entry.content.size();
  const os::CalendarDate& date = entry.last_write;
  stamp.last_write_ns =
      static_cast<std::int64_t>(date.year * 10000 + date.month * 100 + date.day) * 1000000000;
  stamp.change_ns = entry.change_ns;
  stamp.device = 1;
  // The conditional binds last, so the | 1 belongs to the hash alone: a hash of 6 becomes 7. The
  // inode is therefore never 0, and a file the test made keeps the same one for as long as its
  // path stays.
  stamp.inode = entry.identity != 0 ? entry.identity : std::hash<std::string>()(path) | 1;
  return stamp;
}

os::Sha256 FakeFileSystem::FakeDigest(std::string_view bytes) {
  os::Sha256 digest{};
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, stretched over 32 bytes
  // The hash carries over from one output byte to the next, and each round runs through the whole
  // content again. Mixing in the index keeps the rounds going for empty input, where the inner
  // loop does nothing. The top 8 bits of the state become the output byte.
  for (std::size_t i = 0; i < digest.size(); ++i) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ i) * 1099511628211ull;
    digest[i] = static_cast<unsigned char>(hash >> 56);
  }
  return digest;
}

// Asks for no fault, so one planted on kLookUp has no effect here. A missing path is a success
// with `found` false.
os::ErrorNumber FakeFileSystem::Identify(const std::string& path, os::EntryInfo* entry) {
  MutexLock lock(&mutex_);
  Log("Identify", path);
  *entry = os::EntryInfo();
  auto it = files.find(path);
  if (it == files.end()) return 0;
  entry->found = true;
  entry->kind = it->second.kind;
  entry->last_write = it->second.last_write;
  entry->SetStamp(StampOf(path, it->second));
  return 0;
}

os::ErrorNumber FakeFileSystem::DigestFile(const std::string& path, std::size_t, os::Sha256* digest,
                                           os::FileStamp* opened, os::FileStamp* read) {
  MutexLock lock(&mutex_);
  Log("DigestFile", path);
  if (os::ErrorNumber error = FaultFor(Op::kDigestFile, path)) return error;
  auto it = files.find(path);
  if (it == files.end()) return kNotFound;
  // Recorded only once the read is certain, so a digest that failed leaves no trace here, though
  // it does in the log.
  content_reads.push_back(path);
  *digest = FakeDigest(it->second.content);
  *opened = *read = StampOf(path, it->second);
  auto changing = changing_while_read.find(path);
  // Makes the file seem to grow while it is read: the second stamp's size is one more than the
  // first's, though the content stays. With a count of 2, two digests see the change and the third
  // gets matching stamps.
  if (changing != changing_while_read.end() && changing->second > 0) {
    --changing->second;
    ++read->size;
  }
  return 0;
}

os::ErrorNumber FakeFileSystem::ReadWholeFile(const std::string& path, os::ByteBuffer* text) {
  MutexLock lock(&mutex_);
  Log("ReadWholeFile", path);
  if (os::ErrorNumber error = FaultFor(Op::kReadWholeFile, path)) return error;
  auto it = files.find(path);
  if (it == files.end()) return kNotFound;
  if (it->second.kind == os::EntryKind::kDirectory) return kDenied;
  const std::string& content = it->second.content;
  if (!content.empty()) std::memcpy(text->Extend(content.size()), content.data(), content.size());
  return 0;
}

os::ErrorNumber FakeFileSystem::CheckAccess(const std::string& path, os::Access access,
                                            std::size_t) {
  // Takes no lock, since both checks lock mutex_ themselves.
  return access == os::Access::kRead ? CheckReadable(path) : CheckWritable(path);
}

os::ErrorNumber FakeFileSystem::CheckReadable(const std::string& path) {
  MutexLock lock(&mutex_);
  Log("CheckReadable", path);
  if (os::ErrorNumber error = FaultFor(Op::kCheckReadable, path)) return error;
  // Open publishing files use up the budget: with file_handles at 1 and one such file open, a
  // readable file is refused.
  if (page_handles_ + 1 > file_handles) return kTooMany;
  auto it = files.find(path);
  if (it == files.end()) return kNotFound;
  if (it->second.kind == os::EntryKind::kOther) {
    // Opening a FIFO or a device could hang the run: never done.
    std::fprintf(stderr, "FakeFileSystem: opened a special file: %s\n", path.c_str());
    std::abort();
  }
  // The fault for closing is asked last, so it shows only on a file that could be opened.
  return FaultFor(Op::kClose, path);
}

os::ErrorNumber FakeFileSystem::ListFiles(
    const std::string& folder, os::ListedLinks links,
    const std::function<void(std::string_view names)>& batch) {
  std::vector<std::string> batches;
  {
    MutexLock lock(&mutex_);
    Log("ListFiles", folder);
    if (os::ErrorNumber error = FaultFor(Op::kListFiles, folder)) return error;
    // "." holds the bare names too, as the current folder does.
    const std::string prefix = folder == "." ? "" : folder + os::kPathSeparator;
    // Begins as if a batch were full, so the first name starts one and an empty folder calls
    // `batch` not at all.
    std::size_t in_batch = listing_batch;
    for (const auto& [path, entry] : files) {
      if (path.compare(0, prefix.size(), prefix) != 0 ||
          entry.kind != os::EntryKind::kRegularFile) {
        continue;
      }
      // kNone leaves out every link. kOwnerMatches keeps a link only when its own owner and that
      // of the file are equal, so a link of "ann" to a file of "bob" is left out.
      if (entry.link &&
          (links == os::ListedLinks::kNone ||
           (links == os::ListedLinks::kOwnerMatches && entry.owner != entry.link_owner))) {
        continue;
      }
      std::string_view name = std::string_view(path).substr(prefix.size());
      // Keeps to the folder itself. For ".", whose prefix is empty, "a.txt" is listed and
      // "docs/a.txt" is not.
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

std::string FakeFileSystem::NameKey(std::string_view name, bool) {
  std::string key(name);
  if (names_ignore_case) {
    // The cast matters for bytes above 127: toupper is undefined for negative values other than
    // EOF.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

// A file opened for publishing: a named one's bytes go to its entry in
// `files`, an unnamed one's are its own until LinkAt names it. Every call
// holds the fake's lock, as workers look files up meanwhile.
class FakeFile final : public os::File {
 public:
  FakeFile(FakeFileSystem& env, std::string path, std::uint64_t identity, bool counted)
      : env_(env), path_(std::move(path)), identity_(identity), counted_(counted) {}
  ~FakeFile() override {
    // Close goes first and without the lock, because Release takes mutex_ itself.
    Close();
    MutexLock lock(&env_.mutex_);
    // The lock goes with the file, past its close, as on POSIX.
    if (locked_) env_.locks_.erase(LockKey());
  }

  os::ErrorNumber Append(std::string_view data) override {
    MutexLock lock(&env_.mutex_);
    // Asked before the size is recorded, so `appended` holds only the writes that succeeded.
    if (os::ErrorNumber error = Step("Append", FakeFileSystem::Op::kAppend)) return error;
    env_.appended.push_back(data.size());
    Bytes().append(data);
    return 0;
  }
  os::ErrorNumber Truncate() override {
    MutexLock lock(&env_.mutex_);
    if (os::ErrorNumber error = Step("Truncate", FakeFileSystem::Op::kTruncate)) return error;
    Bytes().clear();
    return 0;
  }
  os::ErrorNumber Sync() override {
    MutexLock lock(&env_.mutex_);
    return Step("Sync", FakeFileSystem::Op::kSync);
  }
  os::ErrorNumber ReadAll(const os::ByteSink& sink) override {
    std::string bytes;
    {
      MutexLock lock(&env_.mutex_);
      env_.Log("ReadAll", path_);
      // Copied under the lock and passed on after it, so the sink may call the fake without
      // deadlock.
      bytes = Bytes();
    }
    return sink(bytes);
  }
  os::ErrorNumber Close() override {
    // A second close does nothing, which lets the destructor call it freely without lowering the
    // counts again.
    if (closed_) return 0;
    closed_ = true;
    env_.Release(*this);
    return 0;
  }
  // One holder at a time, among this fake's files as among processes; a
  // wait for a lock another holds cannot end here, so it fails as a try.
  os::ErrorNumber Lock(bool wait) override {
    MutexLock lock(&env_.mutex_);
    env_.Log(wait ? "Lock" : "TryLock", path_);
    // This set refuses only tries. A call that waits passes over it and meets just the locks held
    // by this fake's own files.
    if (!wait && env_.locked_by_others.count(path_) != 0) return FakeFileSystem::kInUse;
    auto [held, taken] = env_.locks_.emplace(LockKey(), this);
    // emplace leaves an existing holder in place. Locking again through the same object succeeds,
    // while another object on the same key gets kInUse.
    if (!taken && held->second != this) return FakeFileSystem::kInUse;
    locked_ = true;
    return 0;
  }
  bool IsAt(const std::string& path) override {
    MutexLock lock(&env_.mutex_);
    auto it = env_.files.find(path);
    // Compares identities, not paths: after a rename the open file is found at its new name, and a
    // newly created file under the old name is not taken for it.
    return it != env_.files.end() && it->second.identity == identity_;
  }
  os::ErrorNumber LinkAt(const std::string& path) override {
    MutexLock lock(&env_.mutex_);
    env_.Log("LinkAt", path);
    if (os::ErrorNumber error = env_.FaultFor(FakeFileSystem::Op::kLinkAt, path)) return error;
    // A link never replaces an entry; the caller has to remove it or rename over it.
    if (env_.files.count(path) != 0) return FakeFileSystem::kExists;
    FakeFileSystem::Entry entry;
    // Read before path_ changes below, as Bytes decides by the path whether the content is still
    // in the file's own buffer.
    entry.content = Bytes();
    entry.identity = identity_;
    env_.files[path] = std::move(entry);
    // Also has to come before path_ changes. Afterwards the file counts as named, so Release does
    // not lower unnamed_pending_ a second time.
    if (unnamed()) --env_.unnamed_pending_;
    path_ = path;
    return 0;
  }
  os::ErrorNumber CopyMetadataFrom(const std::string& path) override {
    MutexLock lock(&env_.mutex_);
    env_.Log("CopyMetadataFrom", path);
    // The log names the source, but the fault is sought under the path of the file being written.
    return env_.FaultFor(FakeFileSystem::Op::kCopyMetadata, path_);
  }
  os::ErrorNumber Owner(os::Ownership* ownership) override {
    MutexLock lock(&env_.mutex_);
    auto it = env_.files.find(path_);
    if (it == env_.files.end()) return FakeFileSystem::kNotFound;
    ownership->regular = it->second.kind == os::EntryKind::kRegularFile;
    // An empty owner stands for the user of the run. An unnamed file has no entry and has already
    // returned kNotFound.
    ownership->own = it->second.owner.empty();
    ownership->others_may_write = it->second.others_may_write;
    ownership->size = it->second.content.size();
    ownership->owner = it->second.owner;
    return 0;
  }

  bool unnamed() const { return os::BaseNameOf(path_) == kUnnamed; }
  // Which file a lock is of: the one the test made (its path) or the run.
  std::string LockKey() const {
    // The prefixes keep the two kinds of key apart, so a file whose path is "#7" cannot share a
    // lock with identity 7.
    return identity_ != 0 ? "#" + std::to_string(identity_) : "path " + path_;
  }
  bool counted() const { return counted_; }

 private:
  // The caller must hold the fake's mutex_, since the returned reference may point into `files`.
  std::string& Bytes() {
    if (unnamed()) return own_;
    auto it = env_.files.find(path_);
    // Its name was taken from it: its bytes are its own now.
    if (it == env_.files.end() || it->second.identity != identity_) return own_;
    return it->second.content;
  }
  os::ErrorNumber Step(const char* name, FakeFileSystem::Op op) REQUIRES(env_.mutex_) {
    env_.Log(name, path_);
    return env_.FaultFor(op, path_);
  }

  FakeFileSystem& env_;
  std::string path_;
  const std::uint64_t identity_;
  const bool counted_;  // among the files open for publishing
  std::string own_;
  bool closed_ = false;
  bool locked_ = false;
};

// Undoes what OpenFile counted. Which counts fall depends on the file as it is now, so one that
// LinkAt has named no longer lowers unnamed_pending_.
void FakeFileSystem::Release(const FakeFile& file) {
  MutexLock lock(&mutex_);
  if (file.unnamed()) --unnamed_pending_;
  if (file.counted()) --page_handles_;
}

// Adds the unnamed files still open to the entries with a publishing temporary's name, so 0 means
// that publishing left nothing behind. It reads without the lock: call it when no worker is
// running.
std::size_t FakeFileSystem::PendingFiles() const {
  std::size_t pending = unnamed_pending_;
  for (const auto& [path, entry] : files) pending += IsMadeBeside(path) ? 1 : 0;
  return pending;
}

// An entry at the folder's own path decides by its kind. Otherwise the folder exists if some file
// lies in it: keys are sorted, so the first one not below "docs/" starts with it if any does.
bool FakeFileSystem::HoldsFolder(const std::string& folder) const {
  auto it = files.find(folder);
  if (it != files.end()) return it->second.kind == os::EntryKind::kDirectory;
  const std::string inside = folder + os::kPathSeparator;
  auto after = files.lower_bound(inside);
  return after != files.end() && after->first.compare(0, inside.size(), inside) == 0;
}

os::ErrorNumber FakeFileSystem::StatFile(const std::string& path, os::FileStatus* status) {
  MutexLock lock(&mutex_);
  Log("StatFile", path);
  if (os::ErrorNumber error = FaultFor(Op::kStatFile, path)) return error;
  auto it = files.find(path);
  // A missing folder fails, as on every system; a folder is there where
  // the test added it or a file in it.
  const std::string folder = os::FolderOf(path);
  // Only a missing folder is an error. A missing file in a folder that is there succeeds with
  // `exists` false, as publishing a new page needs.
  if (it == files.end() && folder != "." && !HoldsFolder(folder)) return kNotFound;
  status->final_name = path;
  status->exists = it != files.end();
  status->kind = status->exists ? it->second.kind : os::EntryKind::kRegularFile;
  // A link is reported only when an owner is given for it; one with an empty link_owner passes as
  // a plain file.
  if (status->exists && it->second.link && !it->second.link_owner.empty()) {
    status->untrusted_link = path;
    status->link_owner = it->second.link_owner;
  }
  status->others_file = status->exists && !it->second.owner.empty();
  status->several_names = pages_that_must_stay.count(path) != 0;
  status->mount_point = mount_points.count(path) != 0;
  status->turn_key = path;  // runs take turns, as on Windows
  return 0;
}

os::ErrorNumber FakeFileSystem::CheckWritable(const std::string& path) {
  MutexLock lock(&mutex_);
  Log("CheckWritable", path);
  if (os::ErrorNumber error = FaultFor(Op::kCheckWritable, path)) return error;
  auto it = files.find(path);
  if (it == files.end()) return kNotFound;
  // Everything but a regular file is refused, directories and special files alike.
  return it->second.kind == os::EntryKind::kRegularFile ? 0 : kDenied;
}

os::ErrorNumber FakeFileSystem::OpenFile(const std::string& path, os::OpenMode mode,
                                         bool owner_only, std::unique_ptr<os::File>* file) {
  MutexLock lock(&mutex_);
  // The two modes that bring a new file into being; the others need an entry that exists.
  const bool made = mode == os::OpenMode::kCreateNew || mode == os::OpenMode::kUnnamed;
  std::string opened = path;
  if (mode == os::OpenMode::kUnnamed) {
    std::string joined;
    opened = os::JoinPath(path, kUnnamed, joined);
  }
  Log(mode == os::OpenMode::kOther       ? "OpenOther"
      : mode == os::OpenMode::kOwnToRead ? "OpenOwn"
      : made                             ? "CreateFile"
                                         : "OpenInPlace",
      opened);
  (void)owner_only;
  auto it = files.find(opened);
  // The state of the files is judged before any planted fault, so creating over an existing entry
  // gives kExists even when a kCreateFile fault is waiting, and does not use that fault up.
  switch (mode) {
    case os::OpenMode::kUnnamed:
      if (!unnamed_files) return kUnsupported;
      break;
    case os::OpenMode::kCreateNew:
      if (it != files.end()) return kExists;
      break;
    case os::OpenMode::kOwnToRead:
      if (it != files.end() && it->second.link) return kLinkFound;
      // Once it is known to be no link, the file has to meet the same terms as in the two modes
      // below.
      [[fallthrough]];
    case os::OpenMode::kExisting:
    case os::OpenMode::kOther:
      if (it == files.end()) return kNotFound;
      if (unopenable.count(opened) != 0) return kDenied;
      break;
  }
  if (os::ErrorNumber error = FaultFor(made ? Op::kCreateFile : Op::kOpenInPlace, opened)) {
    return error;
  }
  // Files opened as kOther or kOwnToRead take no handle from the budget, and FakeFile remembers
  // this so that its release leaves the count alone.
  const bool counted = mode != os::OpenMode::kOther && mode != os::OpenMode::kOwnToRead;
  if (counted && page_handles_ + 1 > file_handles) return kTooMany;
  std::uint64_t identity = it != files.end() ? it->second.identity : 0;
  if (made) {
    identity = next_identity_++;
    if (mode == os::OpenMode::kCreateNew) {
      // The entry gets the same identity as the FakeFile made below, which is how Bytes later
      // finds it again.
      files[opened] = MadeEntry("", os::EntryKind::kRegularFile, {2004, 3, 5}, identity);
    } else {
      ++unnamed_pending_;
    }
  }
  // Raised only after the last possible refusal, so an open that fails leaves the count as it was.
  if (counted) ++page_handles_;
  *file = std::make_unique<FakeFile>(*this, opened, identity, counted);
  return 0;
}

os::ErrorNumber FakeFileSystem::RenameFile(const std::string& from, const std::string& to) {
  MutexLock lock(&mutex_);
  Log("RenameFile", from + " " + to);
  // Sought under the new name, so a test plants the fault on the page and not on a temporary it
  // cannot name.
  if (os::ErrorNumber error = FaultFor(Op::kRename, to)) return error;
  auto it = files.find(from);
  if (it == files.end()) return kNotFound;
  // Moved out before the erase, which would destroy it. The identity travels along, so a file
  // still open finds its bytes under the new name once that is its path. An entry already at `to`
  // is replaced.
  Entry moved = std::move(it->second);
  files.erase(it);
  files[to] = std::move(moved);
  return 0;
}

os::ErrorNumber FakeFileSystem::RemoveFile(const std::string& path) {
  MutexLock lock(&mutex_);
  Log("RemoveFile", path);
  // No fault is asked for here: removing fails only when there is no entry.
  return files.erase(path) != 0 ? 0 : kNotFound;
}

void FakeFileSystem::SyncFolder(const std::string& folder) {
  MutexLock lock(&mutex_);
  Log("SyncFolder", folder);
}

os::ErrorNumber FakeFileSystem::TakeTurn(const std::string& name, double,
                                         std::unique_ptr<os::Held>* turn) {
  MutexLock lock(&mutex_);
  Log("TakeTurn", name);
  // Turns do not exclude one another in the fake. Only this knob makes one unavailable, whatever
  // the name.
  if (turns_held_by_others) return kInUse;
  *turn = std::make_unique<os::Held>();
  return 0;
}

std::unique_ptr<os::HeldStops> FakeFileSystem::DeferStops() {
  struct Deferred final : os::HeldStops {
    // Keeps a pointer into the fake, which must outlive the object. Marks change removed_on_stop
    // at once, and unmarking a path that is not there does nothing.
    explicit Deferred(std::set<std::string>* removed) : removed_(removed) {}
    void MarkForStop(const std::string& path, bool removed) override {
      if (removed) {
        removed_->insert(path);
      } else {
        removed_->erase(path);
      }
    }
    std::set<std::string>* removed_;
  };
  return std::make_unique<Deferred>(&removed_on_stop);
}

os::ErrorNumber FakeFileSystem::OpenStandardOutput(bool* is_terminal) {
  MutexLock lock(&mutex_);
  if (!stdout_open) return kBadHandle;
  *is_terminal = terminal;
  return 0;
}

os::ErrorNumber FakeFileSystem::WriteStandard(os::Stream stream, const char* data,
                                              std::size_t count, std::size_t* written) {
  if (stream == os::Stream::kError) {
    std::string_view line(data, count);
    // The platform's line end is taken off and a plain '\n' put on, so a test compares the same
    // text everywhere. A line that came without an end gets one too, and `written` still reports
    // the full count.
    if (line.ends_with(os::kDiagnosticLineEnd)) line.remove_suffix(os::kDiagnosticLineEnd.size());
    standard_error.append(line);
    standard_error += '\n';
    *written = count;
    return 0;
  }
  ++stdout_writes;
  if (!stdout_open) return kBadHandle;
  // Clamped so that output already beyond the capacity leaves no room, where a plain unsigned
  // subtraction would wrap to a huge number. With 3 bytes of room and 5 offered, 3 are kept and
  // kDiskFull follows.
  std::size_t room = stdout_capacity_ - std::min(stdout_capacity_, standard_output.size());
  *written = std::min(room, count);
  standard_output.append(data, *written);
  return *written == count ? 0 : kDiskFull;
}

bool FakeFileSystem::KeysEqualIgnoringCase(std::string_view a, std::string_view b) {
  // The lengths are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

double FakeFileSystem::Seconds(os::Clock clock) {
  const double since =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // Both clocks come from the steady one, a fixed distance apart, so they advance together and the
  // UTC reading is not the real time.
  return clock == os::Clock::kUtc ? 1.6e9 + since : since;
}

void FakeFileSystem::Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool FakeFileSystem::HasSpareFileHandles(std::size_t count) {
  MutexLock lock(&mutex_);
  // Counts as CheckReadable and OpenFile do: with file_handles at 4 and 2 publishing files open, 2
  // more are to be had and 3 are not.
  return page_handles_ + count <= file_handles;
}

os::ErrorNumber FakeFileSystem::StartThread(std::function<void()> work, os::ThreadUse,
                                            std::unique_ptr<os::Thread>* thread) {
  return StartStdThread(std::move(work), thread);
}

os::CodeLocation FakeFileSystem::LocateCode(const void* address) {
  // Names the test's program_file, or "quendral" when none is set. The mask keeps the low 20 bits,
  // so the offset stays below 0x100000.
  return os::CodeLocation{program_file.empty() ? "quendral" : program_file,
                          reinterpret_cast<std::uintptr_t>(address) & 0xFFFFF};
}

os::ErrorCause FakeFileSystem::ClassifyError(os::ErrorNumber error) {
  switch (error) {
    case kNotFound:
      return os::ErrorCause::kFileNotFound;
    case kBadPath:
      return os::ErrorCause::kInvalidFilename;
    case kTooMany:
      return os::ErrorCause::kTooManyOpenFiles;
    case kDenied:
      return os::ErrorCause::kAccessDenied;
    case kExists:
      return os::ErrorCause::kExists;
    case kInUse:
      return os::ErrorCause::kInUse;
    case kUnsupported:
      return os::ErrorCause::kNotSupported;
    case kCrossDevice:
      return os::ErrorCause::kCannotReplace;
    case kLinkFound:
      return os::ErrorCause::kLink;
    // Takes every number not listed, kDiskFull and kBadHandle among them.
    default:
      return os::ErrorCause::kOther;
  }
}

}  // namespace quendral::testing
