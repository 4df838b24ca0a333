// How a file is published, decided once for every platform over the Env's
// generic calls (os.h), as leveldb's SetCurrentFile is over its Env:
// - the new file is made beside the old one, unnamed where the file system
//   can (a killed run then leaves nothing), else under a temporary name
//   (temporary_names.h) that a stop removes;
// - a live run holds a lock on its file, so a later run tells what killed
//   runs left by the lock it can take, and removes only that;
// - the bytes reach the disk, then the file takes the name in one step,
//   then the folder is flushed;
// - where the file must stay the same file (more names than one, a mount
//   point) or nothing can be made or renamed beside it, it is written in
//   place, runs taking turns by the lock on it;
// - the steps that runs could spoil for each other are taken in turn.
#include "publish/publishing.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "os/path.h"
#include "publish/temporary_names.h"

namespace quendral {

namespace {

// A name that another run made, or removed, between two steps: the next
// name is tried. Never an error number of a platform.
constexpr os::ErrorNumber kTaken = -1;
// Own names tried when every slot is in use.
constexpr int kOwnNames = 100;
// How long a replace is tried again while a reader stands in its way:
// waits doubling from 10 ms, about 2.3 s in all.
constexpr int kFirstRetryMs = 10;
constexpr int kLastRetryMs = 2000;

// How long a run waits for a turn. Any process of the session may hold a
// turn by its name, so the wait has an end; after it the run goes on
// alone. That is safe: a turn only spares runs needless failures, and the
// steps check for one another besides (a temporary counts as named only
// once it is held, the sweep removes only what it holds).
constexpr double kTurnWaitSeconds = 30;

// The turn's name for the file of `status`: the same for every run, and
// for earlier releases of this program.
std::string TurnName(const os::FileStatus& status) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : status.turn_key) hash = (hash ^ c) * 1099511628211ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "quendral-page-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  return name;
}

// The turn of the file of `status`: none where the system needs none, or
// where it could not be had in time.
std::unique_ptr<os::Held> TakeTurnOf(os::Env& env, const os::FileStatus& status) {
  if (status.turn_key.empty()) return nullptr;
  std::unique_ptr<os::Held> turn;
  if (env.TakeTurn(TurnName(status), kTurnWaitSeconds, &turn) != 0) return nullptr;
  return turn;
}

bool Is(os::Env& env, os::ErrorNumber error, os::ErrorCause cause) {
  return error != 0 && error != kTaken && env.ClassifyError(error) == cause;
}

// Errors of making or renaming a file beside the destination that writing the
// destination in place overcomes: a folder the user may not write, a read-only
// folder around a file mounted writable, a file that is a mount point. A
// full disk is not among them: it must not cost the old file.
bool InPlaceOvercomes(os::Env& env, os::ErrorNumber error) {
  return Is(env, error, os::ErrorCause::kAccessDenied) ||
         Is(env, error, os::ErrorCause::kCannotReplace);
}

// What a run knows of the file it publishes.
struct Destination {
  os::FileStatus status;
  std::string folder;
  Audience audience = Audience::kReaders;
  // Its temporary names, once it is to be published.
  std::optional<TemporaryNames> names;
  // The name that holds the file: a symlink at the path followed.
  const std::string& path() const { return status.final_name; }
  bool exists() const { return status.exists; }
  // Written only by replacing it: another user's file, which may be held
  // open or linked to where this user's files are, or a private one.
  bool NeverInPlace() const { return status.others_file || audience == Audience::kOwner; }
  // Replacing it would part it from what others rely on, or cannot be done.
  bool MustStay() const {
    return status.exists && !NeverInPlace() && (status.several_names || status.mount_point);
  }
  // The new file takes the old one's owner, mode and ACL; where the
  // replace keeps them itself, it is given nothing.
  bool CarriesMetadata() const {
    return status.exists && !NeverInPlace() && !status.replace_keeps_metadata;
  }
};

os::ErrorNumber Inspect(os::Env& env, const std::string& path, Audience audience,
                        Destination* destination) {
  if (os::ErrorNumber error = env.StatFile(path, &destination->status)) return error;
  destination->audience = audience;
  if (audience == Audience::kOwner &&
      (destination->path() != path || !destination->status.untrusted_link.empty())) {
    // A link at the path is replaced, whoever made it: never followed.
    os::FileStatus link = std::move(destination->status);
    destination->status = os::FileStatus{};
    destination->status.final_name = path;
    destination->status.exists = true;
    destination->status.longest_name = link.longest_name;
    destination->status.longest_path = link.longest_path;
    destination->status.turn_key = link.turn_key;
  } else if (!destination->status.untrusted_link.empty()) {
    return kUntrustedLink;
  }
  destination->folder = os::FolderOf(destination->path());
  // Another user's file is replaced, not written: the folder decides.
  if (!destination->exists() || destination->NeverInPlace()) return 0;
  // Not while another run replaces it (an open of a file being replaced
  // can fail).
  std::unique_ptr<os::Held> turn = TakeTurnOf(env, destination->status);
  return env.CheckAccess(destination->path(), os::Access::kWrite, os::kNoFolderName);
}

// Removes the file at `name` when no run holds it: its maker ended. Held,
// missing, or not to be opened (another user's), it stays.
void RemoveIfAbandoned(os::Env& env, const std::string& name) {
  std::unique_ptr<os::File> file;
  if (env.OpenFile(name, os::OpenMode::kOther, false, &file) != 0) return;
  if (file->Lock(false) != 0) return;
  if (file->IsAt(name)) env.RemoveFile(name);
}

// Removes what ended runs of this machine left beside the destination under
// their own names: the folder is read for them.
void RemoveOwnNamesOfEndedRuns(os::Env& env, const Destination& destination,
                               const TemporaryNames& names) {
  std::vector<std::string> found;
  env.ListFiles(destination.folder, os::ListedLinks::kAll, [&](std::string_view batch) {
    for (std::size_t at = 0; at < batch.size();) {
      const std::size_t end = batch.find('\0', at);
      const std::string_view name = batch.substr(at, end - at);
      if (names.IsOurs(name)) found.emplace_back(name);
      at = end + 1;
    }
  });
  const std::string folder_part(os::FolderPartOf(destination.path()));
  for (const std::string& name : found) RemoveIfAbandoned(env, folder_part + name);
}

// Random enough that runs of one process and of processes with one number
// on two machines do not meet often; a name taken is tried again anyway.
unsigned long long RandomPart(os::Env& env) {
  static unsigned long long counter = 0;
  const double now = env.Seconds(os::Clock::kUtc);
  return static_cast<unsigned long long>(now * 1e9) ^ (++counter * 7919);
}

// The new file's temporary name beside the destination, given by `name_it`
// (0, kTaken, or its error): the first free slot; with every slot in use
// (many runs at once), a name of its own, once the folder was read for
// what ended runs left under such names. Armed for a stop in the same step
// as it is given: armed before, a stop would remove another run's file.
os::ErrorNumber NameBeside(os::Env& env, const Destination& destination,
                           const std::function<os::ErrorNumber(const std::string&)>& name_it,
                           std::string* made) {
  const TemporaryNames& names = *destination.names;
  os::ErrorNumber taken = kTaken;
  auto first_free = [&](int count, const std::function<std::string(int)>& name) {
    for (int i = 0; i < count; ++i) {
      std::string tried = name(i);
      std::unique_ptr<os::HeldStops> stops = env.DeferStops();
      const os::ErrorNumber error = name_it(tried);
      if (error == 0) {
        stops->RemoveOnStop(tried);
        *made = std::move(tried);
        return true;
      }
      if (error != kTaken && !Is(env, error, os::ErrorCause::kExists)) {
        taken = error;
        return true;
      }
      if (error != kTaken) taken = error;
    }
    return false;
  };
  if (first_free(kTemporarySlots, [&](int slot) { return names.Slot(slot); })) {
    return made->empty() ? taken : 0;
  }
  {
    std::unique_ptr<os::Held> turn = TakeTurnOf(env, destination.status);
    RemoveOwnNamesOfEndedRuns(env, destination, names);
  }
  if (first_free(kOwnNames, [&](int) { return names.Own(RandomPart(env)); })) {
    return made->empty() ? taken : 0;
  }
  // Every name was another run's (kTaken is this file's own, never told).
  return taken == kTaken || Is(env, taken, os::ErrorCause::kExists) ? kNoFreeName : taken;
}

// Locks a file that others may open: a reader, or anyone, can stand in the
// way for as long as they like, so the wait has an end. A file system
// without locks writes all the same.
os::ErrorNumber LockWithin(os::Env& env, os::File& file) {
  const double until = env.Seconds(os::Clock::kSteady) + kLockWaitSeconds;
  for (double wait = 0.01;; wait = std::min(wait * 2, 1.0)) {
    const os::ErrorNumber error = file.Lock(false);
    if (!Is(env, error, os::ErrorCause::kInUse)) return 0;
    if (env.Seconds(os::Clock::kSteady) >= until) return kLockHeld;
    env.Sleep(wait);
  }
}

// Writes the destination in place: emptied and given what `fill` hands its
// sink, then put on the disk. Other runs' in-place writes wait for this
// one by the lock; a stop that comes meanwhile ends the run once the file
// is whole.
os::ErrorNumber OverwriteWhole(os::Env& env, os::File& file,
                               const std::function<os::ErrorNumber(const os::ByteSink&)>& fill) {
  if (os::ErrorNumber error = LockWithin(env, file)) return error;
  std::unique_ptr<os::HeldStops> stops = env.DeferStops();
  if (os::ErrorNumber error = file.Truncate()) return error;
  if (os::ErrorNumber error = fill([&file](std::string_view data) { return file.Append(data); })) {
    return error;
  }
  if (os::ErrorNumber error = file.Sync()) return error;
  return file.Close();
}

// Written in place at the commit: the bytes are held until then, so that
// the file is emptied and filled in one short step.
class InPlaceFile final : public Publication {
 public:
  InPlaceFile(os::Env& env, std::unique_ptr<os::File> file) : env_(env), file_(std::move(file)) {}

  // No memory for the bytes is the run's failure, raised as any other.
  os::ErrorNumber Append(std::string_view data) override {
    held_.append(data);
    return 0;
  }

  os::ErrorNumber Commit() override {
    return OverwriteWhole(env_, *file_, [this](const os::ByteSink& sink) { return sink(held_); });
  }

 private:
  os::Env& env_;
  std::unique_ptr<os::File> file_;
  std::string held_;
};

// Written beside the destination, which it replaces at the commit. Destroyed
// before, it is removed, its name first (while it is still held: once let
// go, the name may be another run's).
class ReplacingFile final : public Publication {
 public:
  ReplacingFile(os::Env& env, Destination destination, std::unique_ptr<os::File> file,
                std::string name)
      : env_(env),
        destination_(std::move(destination)),
        file_(std::move(file)),
        name_(std::move(name)) {}
  ~ReplacingFile() override { Discard(); }

  // Gives it what the old file had that a new one lacks.
  os::ErrorNumber CopyMetadata() { return file_->CopyMetadataFrom(destination_.path()); }

  os::ErrorNumber Append(std::string_view data) override { return file_->Append(data); }

  os::ErrorNumber Commit() override {
    // The bytes reach the disk before the name does.
    os::ErrorNumber error = file_->Sync();
    if (error == 0) error = TakeTheName();
    if (error != 0 && destination_.exists() && InPlaceOvercomes(env_, error)) {
      error = destination_.NeverInPlace() ? kOthersFileStays : CopyInPlace();
    }
    Discard();
    return error;
  }

 private:
  os::ErrorNumber TakeTheName() {
    if (name_.empty()) {
      // An unnamed file takes the name at once where there is no file yet;
      // else a name beside it, which the rename moves over it.
      if (!destination_.exists()) {
        const os::ErrorNumber error = file_->LinkAt(destination_.path());
        if (error == 0) return CloseAndSyncFolder();
        if (!Is(env_, error, os::ErrorCause::kExists)) return error;
      }
      if (os::ErrorNumber error = NameUnnamed()) return error;
    }
    {
      // Where the close lets the lock go, no sweep comes between it and
      // the rename.
      std::unique_ptr<os::Held> turn = TakeTurnOf(env_, destination_.status);
      if (os::ErrorNumber error = file_->Close()) return error;
      if (os::ErrorNumber error = RenameOverTheTarget()) return error;
    }
    env_.SyncFolder(destination_.folder);
    return 0;
  }

  // Held before it has a name, so that no later run takes it for abandoned.
  os::ErrorNumber NameUnnamed() {
    file_->Lock(true);
    return NameBeside(
        env_, destination_, [this](const std::string& name) { return file_->LinkAt(name); },
        &name_);
  }

  // The temporary takes the destination's name, and a stop no longer removes
  // it, in one step for a stop; tried again while a reader is in the way.
  os::ErrorNumber RenameOverTheTarget() {
    for (int wait = kFirstRetryMs;; wait *= 2) {
      os::ErrorNumber error;
      {
        std::unique_ptr<os::HeldStops> stops = env_.DeferStops();
        error = env_.RenameFile(name_, destination_.path());
        if (error == 0) {
          stops->KeepOnStop(name_);
          name_.clear();
          return 0;
        }
      }
      if (!Is(env_, error, os::ErrorCause::kInUse) || wait >= kLastRetryMs) return error;
      env_.Sleep(std::min(wait, 1000) / 1000.0);
    }
  }

  os::ErrorNumber CloseAndSyncFolder() {
    if (os::ErrorNumber error = file_->Close()) return error;
    env_.SyncFolder(destination_.folder);
    return 0;
  }

  // The name could not be taken (a file that is a mount point): the
  // destination's own file takes the bytes.
  os::ErrorNumber CopyInPlace() {
    std::unique_ptr<os::File> in_place;
    if (os::ErrorNumber error =
            env_.OpenFile(destination_.path(), os::OpenMode::kExisting, false, &in_place)) {
      return error;
    }
    return OverwriteWhole(env_, *in_place,
                          [this](const os::ByteSink& sink) { return file_->ReadAll(sink); });
  }

  void Discard() {
    if (!name_.empty()) {
      std::unique_ptr<os::HeldStops> stops = env_.DeferStops();
      env_.RemoveFile(name_);
      stops->KeepOnStop(name_);
      name_.clear();
    }
    file_.reset();
  }

  os::Env& env_;
  const Destination destination_;
  std::unique_ptr<os::File> file_;
  std::string name_;  // its temporary name; empty: unnamed, or none any more
};

// The new file beside the destination, with what the old one had. A new file is
// made as any (the umask, the folder's default ACL), and so is one that
// replaces another user's; one that replaces this user's is private until
// it has the old one's metadata, and a private one stays so.
os::ErrorNumber MakeReplacement(os::Env& env, const Destination& destination,
                                std::unique_ptr<Publication>* replacing) {
  const bool owner_only = destination.CarriesMetadata() || destination.audience == Audience::kOwner;
  std::unique_ptr<os::File> file;
  std::string name;
  os::ErrorNumber error =
      env.OpenFile(destination.folder, os::OpenMode::kUnnamed, owner_only, &file);
  if (Is(env, error, os::ErrorCause::kNotSupported)) {
    error = NameBeside(
        env, destination,
        [&](const std::string& tried) {
          std::unique_ptr<os::File> made;
          if (os::ErrorNumber made_error =
                  env.OpenFile(tried, os::OpenMode::kCreateNew, owner_only, &made)) {
            return made_error;
          }
          // Named before it is held: a run that took it for abandoned in
          // between has removed the name, and another is tried.
          made->Lock(true);
          if (!made->IsAt(tried)) return kTaken;
          file = std::move(made);
          return os::ErrorNumber{0};
        },
        &name);
  }
  if (error != 0) return error;
  auto made = std::make_unique<ReplacingFile>(env, destination, std::move(file), std::move(name));
  if (destination.CarriesMetadata()) {
    if (os::ErrorNumber metadata_error = made->CopyMetadata()) return metadata_error;
  }
  *replacing = std::move(made);
  return 0;
}

}  // namespace

// Makes a file in the destination's folder as publishing would, and removes it:
// proof that one can be made there. A stop meanwhile removes it.
os::ErrorNumber ProbeFolder(os::Env& env, Destination& destination) {
  destination.names.emplace(destination.path(), destination.status, env.Identity());
  const std::string probe = destination.names->Own(RandomPart(env));
  std::unique_ptr<os::File> file;
  std::unique_ptr<os::HeldStops> stops = env.DeferStops();
  if (os::ErrorNumber error = env.OpenFile(probe, os::OpenMode::kCreateNew, true, &file)) {
    return error;
  }
  stops->RemoveOnStop(probe);
  file.reset();
  env.RemoveFile(probe);
  stops->KeepOnStop(probe);
  return 0;
}

os::ErrorNumber CheckPublishable(os::Env& env, const std::string& path, Audience audience,
                                 Check check) {
  Destination destination;
  if (os::ErrorNumber error = Inspect(env, path, audience, &destination)) return error;
  // A file of this user's that is there is written in place where no new
  // one can be made beside it.
  if (check == Check::kLookOnly || (destination.exists() && !destination.NeverInPlace())) return 0;
  const os::ErrorNumber error = ProbeFolder(env, destination);
  return error != 0 && destination.exists() && InPlaceOvercomes(env, error) ? kOthersFileStays
                                                                            : error;
}

std::string DescribePublishing(os::Env& env, const std::string& path, os::ErrorNumber error) {
  switch (error) {
    case kUntrustedLink: {
      os::FileStatus status;
      env.StatFile(path, &status);
      if (status.link_owner.empty()) {
        return "\"" + status.untrusted_link +
               "\" is a symbolic link or junction, which is not followed here: remove it, "
               "or name the file it leads to";
      }
      return "\"" + status.untrusted_link + "\" is a symbolic link of " + status.link_owner +
             ", who is neither you nor root, so it is not followed: remove it, or make the "
             "link yourself";
    }
    case kOthersFileStays:
      return "it is another user's file, which is never written in place, and no new file "
             "can take its name (a folder you may not write, or a mount point): remove it, "
             "or publish to a folder only you write";
    case kNoFreeName:
      return "every name beside it was taken by other runs (" + std::to_string(kTemporarySlots) +
             " slots and " + std::to_string(kOwnNames) +
             " names of this run's own): try again later";
    case kLockHeld:
      return "another process held a lock on it for " +
             std::to_string(static_cast<int>(kLockWaitSeconds)) +
             " seconds (a reader, or another run): try again later";
    default:
      return env.DescribeError(error);
  }
}

os::ErrorNumber BeginPublishing(os::Env& env, const std::string& path,
                                std::unique_ptr<Publication>* file, Audience audience) {
  Destination destination;
  if (os::ErrorNumber error = Inspect(env, path, audience, &destination)) return error;
  destination.names.emplace(destination.path(), destination.status, env.Identity());
  {
    std::unique_ptr<os::Held> turn = TakeTurnOf(env, destination.status);
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
      RemoveIfAbandoned(env, destination.names->Slot(slot));
    }
  }
  if (!destination.MustStay()) {
    const os::ErrorNumber error = MakeReplacement(env, destination, file);
    if (error == 0) return 0;
    if (!destination.exists() || !InPlaceOvercomes(env, error)) return error;
    if (destination.NeverInPlace()) return kOthersFileStays;
  }
  std::unique_ptr<os::File> in_place;
  if (os::ErrorNumber error =
          env.OpenFile(destination.path(), os::OpenMode::kExisting, false, &in_place)) {
    return error;
  }
  *file = std::make_unique<InPlaceFile>(env, std::move(in_place));
  return 0;
}

}  // namespace quendral
