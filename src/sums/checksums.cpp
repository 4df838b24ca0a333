#include "sums/checksums.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/publish_failure.h"
#include "base/version.h"
#include "os/mutex.h"
#include "os/path.h"
#include "publish/publishing.h"
#include "publish/whole_file.h"
#include "sums/checksum_cache.h"

namespace quendral {

namespace {

constexpr const char* kWhy[] = {"", "cut short", "damaged", "written by another version"};

// Room taken for a cache before its header is read: a larger one grows.
constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 28;

}  // namespace

struct ChecksumCacheLoad::Loaded {
  std::string path;
  bool sums_there = false;
  bool cache_there = false;
  os::ErrorNumber error = 0;
  std::string refused;  // why a cache that is there is not used
  std::string bytes;
  CacheReader reader;
  CacheRead read = CacheRead::kRead;

  // The cache is believed only as this user wrote it: a regular file of
  // this user's that no one else may write, reached through no link, read
  // without waiting and only as far as its header says it goes.
  void Load(os::Env& env, const std::string& sums_path) {
    std::unique_ptr<os::File> file;
    error = env.OpenFile(path, os::OpenMode::kOwnToRead, false, &file);
    cache_there = !IsNoEntry(env, error);
    if (!cache_there) {
      error = 0;
      sums_there = os::IsExistingFile(env, sums_path);
      return;
    }
    if (error != 0) {
      if (env.ClassifyError(error) == os::ErrorCause::kLink) refused = "is a symbolic link";
      return;
    }
    os::Ownership owner;
    if ((error = file->Owner(&owner)) != 0) return;
    if (!owner.regular) {
      refused = "is not a regular file";
    } else if (!owner.own) {
      refused = "belongs to " + owner.owner;
    } else if (owner.others_may_write) {
      refused = "may be written by others";
    }
    if (!refused.empty()) return;
    // Room for the whole file at once: a cache of many files is megabytes,
    // and grown as it came it would be copied over and over.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(owner.size, kMostReserved)));
    // 0 until the header tells how far to read.
    std::uint64_t bound = 0;
    constexpr os::ErrorNumber kEnough = -1;  // no platform's error
    error = file->ReadAll([&](std::string_view data) -> os::ErrorNumber {
      if (bound != 0) data = data.substr(0, bound - bytes.size());
      bytes.append(data);
      if (bound == 0 && (bound = CacheBound(bytes, QUENDRAL_VERSION)) != 0) {
        // A header that is no cache's gives what came so far: nothing more
        // to read, and Open says why.
        if (bound != bytes.size() && owner.size > bound) {
          refused =
              "is larger than its records can need (" + std::to_string(owner.size) + " bytes)";
          return kEnough;
        }
        if (bytes.size() > bound) bytes.resize(bound);
      }
      return bound != 0 && bytes.size() >= bound ? kEnough : 0;
    });
    if (error == kEnough) error = 0;
    if (refused.empty() && error == 0) read = reader.Open(bytes, QUENDRAL_VERSION);
  }

  static bool IsNoEntry(os::Env& env, os::ErrorNumber error) {
    if (error == 0) return false;
    const os::ErrorCause cause = env.ClassifyError(error);
    return cause == os::ErrorCause::kFileNotFound || cause == os::ErrorCause::kInvalidFilename;
  }

  // The reader, where the cache is to be believed; else the line that
  // says why not, once (a page made again asks again).
  CacheReader* Usable(os::Env& env) {
    if (told) return nullptr;
    CacheReader* usable = Check(env);
    told = usable == nullptr;
    return usable;
  }
  bool told = false;

  CacheReader* Check(os::Env& env) {
    if (!cache_there) {
      if (sums_there) {
        Diagnose(env, "checksum cache \"" + path + "\" is missing: every file is read again");
      }
      return nullptr;
    }
    if (!refused.empty()) {
      Diagnose(env, "checksum cache \"" + path + "\" " + refused +
                        ": it is not used but replaced, every file is read again");
      return nullptr;
    }
    if (error != 0) {
      Diagnose(env, "cannot read checksum cache \"" + path + "\": " + env.DescribeError(error) +
                        "; every file is read again");
      return nullptr;
    }
    if (read != CacheRead::kRead) {
      Diagnose(env, "checksum cache \"" + path + "\" is " + kWhy[static_cast<int>(read)] +
                        ": it is set aside, every file is read again");
      return nullptr;
    }
    return &reader;
  }
};

ChecksumCacheLoad::ChecksumCacheLoad(os::Env& env, const RunSettings& settings)
    : loaded_(std::make_unique<Loaded>()) {
  loaded_->path = CachePathFor(settings.Checksums, settings.checksums_cache);
  Loaded* loaded = loaded_.get();
  const std::string sums_path = settings.Checksums;
  auto load = [loaded, &env, sums_path] { loaded->Load(env, sums_path); };
  if (env.StartThread(load, os::ThreadUse::kGeneral, &thread_) != 0) {
    thread_.reset();
    load();
  }
}

ChecksumCacheLoad::~ChecksumCacheLoad() = default;

ChecksumCacheLoad::Loaded& ChecksumCacheLoad::Wait() {
  thread_.reset();
  return *loaded_;
}

namespace {

// The shown files, each once, and what is learnt of each: their stamps
// are brought up to date in `shown`.
class SummedFiles {
 public:
  SummedFiles(os::Env& env, const RunSettings& settings, ShownFiles& shown)
      : env_(env), settings_(settings), shown_(shown) {
    std::unordered_set<std::string_view> seen;
    std::deque<std::string> keys;  // those unlike their names (Windows)
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      const ShownFile& file = shown_[i];
      // The folder gives each of its names once, and none that is listed.
      if (file.from == ShownFrom::kEntry) {
        std::string key = env.NameKey(file.name, false);
        std::string_view kept = file.name;
        if (key != file.name) kept = keys.emplace_back(std::move(key));
        if (!seen.insert(kept).second) continue;
      }
      offsets_.push_back(i);
    }
    digests_.resize(offsets_.size());
    known_.resize(offsets_.size());
  }

  std::size_t size() const { return offsets_.size(); }
  std::string_view name(std::size_t i) const { return At(i).name; }
  bool from_folder(std::size_t i) const { return At(i).from == ShownFrom::kFolder; }
  os::FileStamp stamp(std::size_t i) const { return At(i).stamp; }
  void set_stamp(std::size_t i, const os::FileStamp& stamp) { shown_[offsets_[i]].stamp = stamp; }
  const os::Sha256& digest(std::size_t i) const { return digests_[i]; }
  bool known(std::size_t i) const { return known_[i] != 0; }
  void Know(std::size_t i, const os::Sha256& digest) {
    digests_[i] = digest;
    known_[i] = 1;
  }

  // The file's path in `path`; where its name begins there, if the folder
  // gave it.
  std::size_t PathOf(std::size_t i, std::string& path) const {
    os::JoinPath(settings_.TargetDir, name(i), path);
    return from_folder(i) ? settings_.TargetDir.size() + 1 : os::kNoFolderName;
  }

  // The stamp, asked for where the row's lookup did not tell it (Windows,
  // the folder's files); false where it cannot be had.
  bool Stamped(std::size_t i, std::string& path) {
    if (stamp(i).identified()) return true;
    os::EntryInfo asked;
    const std::size_t folder_name_at = PathOf(i, path);
    if (env_.LookUp(path, folder_name_at, os::Ask::kWhichFile, &asked) != 0 || !asked.found ||
        !asked.stamp().identified()) {
      return false;
    }
    set_stamp(i, asked.stamp());
    return true;
  }

 private:
  const ShownFile& At(std::size_t i) const { return shown_[offsets_[i]]; }

  os::Env& env_;
  const RunSettings& settings_;
  ShownFiles& shown_;
  std::vector<std::size_t> offsets_;
  std::vector<os::Sha256> digests_;
  std::vector<char> known_;
};

// The digests the cache has for files of the same name and stamp; true
// when the cache holds these very files, in this order, every one
// unchanged. The cache is in page order, so each file is looked for at its
// own place first.
bool TakeFromCache(SummedFiles& files, CacheReader reader) {
  std::unordered_map<std::string_view, CacheRecord> by_name;  // once a place differs
  CacheReader all = reader;
  std::string path;
  bool same = reader.count() == files.size();
  CacheRecord record;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view name = files.name(i);
    const CacheRecord* found = nullptr;
    if (by_name.empty() && reader.Next(&record) && record.name == name) {
      found = &record;
    } else {
      if (by_name.empty()) {
        by_name.reserve(all.count());
        for (CacheRecord each; all.Next(&each);) by_name.emplace(each.name, each);
      }
      auto it = by_name.find(name);
      if (it != by_name.end()) found = &it->second;
      same = false;
    }
    if (found == nullptr || !files.Stamped(i, path) || !(files.stamp(i) == found->stamp)) {
      same = false;
      continue;
    }
    files.Know(i, found->digest);
  }
  return same;
}

// Indexes 0 to count - 1, each to one taker, and the failures they meet.
class Handout {
 public:
  explicit Handout(std::size_t count) : count_(count) {}
  bool Take(std::size_t* taken) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    if (next_ >= count_) return false;
    *taken = next_++;
    return true;
  }
  void Fail(std::size_t index, std::string why) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    failures_.emplace_back(index, std::move(why));
  }
  // Once the takers are done.
  std::vector<std::pair<std::size_t, std::string>> TakeFailures() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return std::move(failures_);
  }

 private:
  Mutex mutex_;
  std::size_t next_ GUARDED_BY(mutex_) = 0;
  const std::size_t count_;
  std::vector<std::pair<std::size_t, std::string>> failures_ GUARDED_BY(mutex_);
};

// Reads file `i` for its digest; once more where it changed meanwhile.
void Digest(os::Env& env, SummedFiles& files, std::size_t i, Handout& handout, std::string& path) {
  const std::size_t folder_name_at = files.PathOf(i, path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    os::Sha256 digest;
    os::FileStamp opened, read;
    if (os::ErrorNumber error = env.DigestFile(path, folder_name_at, &digest, &opened, &read)) {
      handout.Fail(i, env.DescribeError(error));
      return;
    }
    if (opened.size == read.size && opened.last_write_ns == read.last_write_ns) {
      files.set_stamp(i, opened);
      files.Know(i, digest);
      return;
    }
  }
  handout.Fail(i, "it changed while it was read");
}

// The digests of the files the cache did not have, files in parallel; the
// failures, by the files' order.
std::vector<std::pair<std::size_t, std::string>> DigestTheRest(os::Env& env, SummedFiles& files) {
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files.known(i)) pending.push_back(i);
  }
  Handout handout(pending.size());
  if (pending.empty()) return {};
  auto work = [&] {
    std::string path;
    for (std::size_t taken; handout.Take(&taken);)
      Digest(env, files, pending[taken], handout, path);
  };
  const std::size_t threads = std::min<std::size_t>(env.ProcessorCount(), pending.size()) - 1;
  std::vector<std::unique_ptr<os::Thread>> started;
  os::StartThreads(
      [&env](std::function<void()> run, std::unique_ptr<os::Thread>* thread) {
        return env.StartThread(std::move(run), os::ThreadUse::kGeneral, thread);
      },
      threads, [&](std::size_t) { return std::function<void()>(work); }, &started);
  work();           // this thread too
  started.clear();  // waits for them
  auto failures = handout.TakeFailures();
  std::sort(failures.begin(), failures.end());
  return failures;
}

void WriteSums(os::Env& env, const std::string& path, const SummedFiles& files, bool publish) {
  WholeFile sums(env, path, publish ? WholeFile::Mode::kPublish : WholeFile::Mode::kCheck);
  // A file that cannot be made is told before the digests are formatted.
  if (!sums.begun()) RaiseIfUnpublished(sums, sums.Commit(), "checksums", path);
  std::string bytes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    AppendSumLine(bytes, files.digest(i), files.name(i));
    sums.Put(bytes);
  }
  sums.Put(bytes, true);
  RaiseIfUnpublished(sums, sums.Commit(), "checksums", path);
}

// Publishes the cache (a check: asks whether it could be). One that cannot
// be written costs the next run its reads, no more: it is told.
void WriteCache(os::Env& env, const std::string& path, const os::FileStamp& sums_stamp,
                const SummedFiles& files, WholeFile::Mode mode) {
  WholeFile cache(env, path, mode, Audience::kOwner);
  if (cache.begun() && mode == WholeFile::Mode::kPublish) {
    CacheWriter writer(QUENDRAL_VERSION, sums_stamp, files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      writer.Add(CacheRecord{files.name(i), files.stamp(i), files.digest(i)});
      cache.Put(writer.bytes());
    }
    writer.End();
    cache.Put(writer.bytes(), true);
  }
  if (os::ErrorNumber error = cache.Commit()) {
    Diagnose(env, "cannot write checksum cache \"" + path + "\": " + cache.Describe(error));
  }
}

// True when the found files are the cache's, place by place, each with its
// stamp unchanged: then there is no file listed twice either, since the
// cache holds each once. Only where the row's lookup told the stamps.
bool AllAsCached(const ShownFiles& shown, CacheReader reader) {
  if (shown.size() != reader.count()) return false;
  CacheRecord record;
  for (const ShownFile& file : shown) {
    if (!reader.Next(&record) || record.name != file.name || !file.stamp.identified() ||
        file.stamp != record.stamp) {
      return false;
    }
  }
  return true;
}

// The stamp of the file at `path`; none where it cannot be had.
os::FileStamp LookedUpStamp(os::Env& env, const std::string& path) {
  os::EntryInfo entry;
  if (env.LookUp(path, os::kNoFolderName, os::Ask::kWhichFile, &entry) != 0 || !entry.found)
    return {};
  return entry.stamp();
}

// Whether the sums file is the one published with the cache.
bool SumsAsPublished(os::Env& env, const std::string& path, const os::FileStamp& published) {
  const os::FileStamp stamp = LookedUpStamp(env, path);
  return stamp.identified() && stamp == published;
}

}  // namespace

SummedOutcome PublishChecksums(os::Env& env, const RunSettings& settings, ShownFiles& shown,
                               ChecksumCacheLoad& cache, bool publish) {
  ChecksumCacheLoad::Loaded& loaded = cache.Wait();
  CacheReader* reader = loaded.Usable(env);
  // The common run: nothing changed since the last, and nothing is written.
  if (reader != nullptr && AllAsCached(shown, *reader) &&
      SumsAsPublished(env, settings.Checksums, reader->sums_stamp())) {
    return {};
  }
  SummedFiles files(env, settings, shown);
  const bool same = reader != nullptr && TakeFromCache(files, *reader);
  SummedOutcome outcome;
  for (const auto& [i, why] : DigestTheRest(env, files)) {
    if (files.from_folder(i)) {
      Warn(env, "cannot read upload \"" + Printable(files.name(i)) + "\" for its checksum: " + why +
                    "; it is left out of the page and the checksums");
      outcome.unread_uploads.emplace_back(files.name(i));
      continue;
    }
    Diagnose(env, "cannot read listed file \"" + Printable(files.name(i)) +
                      "\" for its checksum: " + why);
    outcome.failed = true;
  }
  if (outcome.failed || !outcome.unread_uploads.empty()) return outcome;
  // The cache holds these very files, and the sums are the ones published
  // with it: nothing to write.
  if (same && SumsAsPublished(env, settings.Checksums, reader->sums_stamp())) return outcome;
  WriteSums(env, settings.Checksums, files, publish);
  const os::FileStamp sums_stamp =
      publish ? LookedUpStamp(env, settings.Checksums) : os::FileStamp{};
  WriteCache(env, loaded.path, sums_stamp, files,
             publish ? WholeFile::Mode::kPublish : WholeFile::Mode::kCheck);
  return outcome;
}

}  // namespace quendral
