#include "page/checksums.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/version.h"
#include "os/mutex.h"
#include "os/path.h"
#include "page/checksum_cache.h"
#include "page/folder_names.h"
#include "page/found_files.h"
#include "publish/publishing.h"

namespace quendral {

namespace {

// A file whose sum the page's sums file gets.
struct Summed {
  std::string name;
  std::size_t listed_at = os::kNotListed;  // where the name begins in `path`, if the folder gave it
  std::string path;
  os::FileStamp stamp;  // as the row's lookup found it, or asked for
  os::Sha256 digest{};
  bool known = false;   // the digest: from the cache, or read
  std::string failure;  // why it could not be read
};

// A file's bytes in a string.
class StringBuffer final : public os::ByteBuffer {
 public:
  char* Extend(std::size_t count) override {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + count);
    return bytes_.data() + at;
  }
  void Shrink(std::size_t size) override { bytes_.resize(size); }
  std::size_t Size() const override { return bytes_.size(); }
  std::string_view view() const { return bytes_; }

 private:
  std::string bytes_;
};

// Each found file once, in page order.
std::vector<Summed> FilesToSum(os::Env& env, const RunSettings& settings,
                               std::string_view found_files) {
  std::vector<Summed> files;
  std::unordered_set<std::string> seen;
  ForEachFoundFile(found_files, [&](const FoundFile& found) {
    if (!seen.insert(found.from_folder ? env.ListedNameKey(found.name) : env.NameKey(found.name))
             .second) {
      return;
    }
    Summed file;
    file.name = std::string(found.name);
    os::JoinPath(settings.TargetDir, found.name, file.path);
    if (found.from_folder) file.listed_at = settings.TargetDir.size() + 1;
    file.stamp = found.stamp;
    files.push_back(std::move(file));
  });
  return files;
}

// The cache's digests, or none: one that is cut short, damaged or another
// version's is told and not believed; a missing one too where the sums
// file is there (the first run has neither).
ChecksumCache LoadCache(os::Env& env, const std::string& sums_path, const std::string& path) {
  ChecksumCache cache;
  os::EntryInfo entry;
  if (env.LookUp(path, &entry) != 0 || !os::IsExistingFile(entry)) {
    if (os::IsExistingFile(env, sums_path)) {
      Diagnose(env, "checksum cache \"" + path + "\" is missing: every file is read again");
    }
    return cache;
  }
  StringBuffer text;
  if (os::ErrorNumber error = env.ReadWholeFile(path, &text)) {
    Diagnose(env, "cannot read checksum cache \"" + path + "\": " + env.DescribeError(error) +
                      "; every file is read again");
    return cache;
  }
  static constexpr const char* kWhy[] = {"", "cut short", "damaged", "written by another version"};
  const CacheRead read = ParseCache(text.view(), QUENDRAL_VERSION, &cache);
  if (read != CacheRead::kRead) {
    Diagnose(env, "checksum cache \"" + path + "\" is " + kWhy[static_cast<int>(read)] +
                      ": it is set aside, every file is read again");
  }
  return cache;
}

// The digests the cache has for files of the same name and stamp.
std::size_t TakeFromCache(os::Env& env, const ChecksumCache& cache, std::vector<Summed>& files) {
  std::unordered_map<std::string_view, const CachedSum*> by_name;
  by_name.reserve(cache.sums.size());
  for (const CachedSum& sum : cache.sums) by_name.emplace(sum.name, &sum);
  std::size_t taken = 0;
  for (Summed& file : files) {
    auto it = by_name.find(file.name);
    if (it == by_name.end()) continue;
    // A lookup that did not tell which file it is (Windows) is asked.
    if (!file.stamp.identified() && env.StampFile(file.path, file.listed_at, &file.stamp) != 0) {
      continue;
    }
    if (!file.stamp.identified() || !(it->second->stamp == file.stamp)) continue;
    file.digest = it->second->digest;
    file.known = true;
    ++taken;
  }
  return taken;
}

// Reads `file` for its digest; once more where it changed meanwhile.
void Digest(os::Env& env, Summed& file) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    os::FileStamp opened, read;
    if (os::ErrorNumber error =
            env.DigestFile(file.path, file.listed_at, &file.digest, &opened, &read)) {
      file.failure = env.DescribeError(error);
      return;
    }
    if (opened.size == read.size && opened.last_write_ns == read.last_write_ns) {
      file.stamp = opened;
      file.known = true;
      return;
    }
  }
  file.failure = "it changed while it was read";
}

// Indexes 0 to count - 1, each to one taker.
class Handout {
 public:
  explicit Handout(std::size_t count) : count_(count) {}
  bool Take(std::size_t* taken) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    if (next_ >= count_) return false;
    *taken = next_++;
    return true;
  }

 private:
  Mutex mutex_;
  std::size_t next_ GUARDED_BY(mutex_) = 0;
  const std::size_t count_;
};

// The digests of the files the cache did not have, files in parallel.
void DigestTheRest(os::Env& env, std::vector<Summed>& files) {
  std::vector<Summed*> pending;
  for (Summed& file : files) {
    if (!file.known) pending.push_back(&file);
  }
  if (pending.empty()) return;
  Handout handout(pending.size());
  auto work = [&] {
    for (std::size_t taken; handout.Take(&taken);) Digest(env, *pending[taken]);
  };
  const std::size_t threads =
      std::min<std::size_t>(env.ProcessorCount(), pending.size()) - 1;  // and this one
  std::vector<std::unique_ptr<os::Thread>> started;
  os::StartThreads(
      [&env](std::function<void()> run, std::unique_ptr<os::Thread>* thread) {
        return env.StartThread(std::move(run), thread);
      },
      threads, [&](std::size_t) { return std::function<void()>(work); }, &started);
  work();
  started.clear();  // waits for them
}

// Publishes `bytes` at `path` whole, raising as the page does.
void PublishWhole(os::Env& env, const std::string& path, std::string_view bytes, bool publish,
                  const char* what) {
  auto fail = [&](os::ErrorNumber error) {
    RaiseTelling<EFCreateError>(
        std::string("cannot write ") + what + " \"" + path + "\": " + env.DescribeError(error),
        "Cannot create file " + path);
  };
  if (!publish) {
    if (os::ErrorNumber error = CheckPublishable(env, path)) fail(error);
    return;
  }
  std::unique_ptr<WritableFile> file;
  os::ErrorNumber error = BeginPublishing(env, path, &file);
  if (error != 0) fail(error);
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  for (std::size_t at = 0; at < bytes.size() && error == 0; at += kBlock) {
    error = file->Append(bytes.substr(at, kBlock));
  }
  if (error == 0) error = file->Commit();
  if (error != 0) {
    RaiseTelling<EWriteError>(
        std::string("cannot write ") + what + " \"" + path + "\": " + env.DescribeError(error),
        "Stream write error");
  }
}

// True when the cache holds these very files in this order and the sums
// file is the one published with it: nothing to write.
bool Unchanged(os::Env& env, const ChecksumCache& cache, const std::vector<Summed>& files,
               std::size_t from_cache, const std::string& sums_path) {
  if (from_cache != files.size() || cache.sums.size() != files.size()) return false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].name != cache.sums[i].name) return false;
  }
  os::FileStamp published;
  return env.StampFile(sums_path, os::kNotListed, &published) == 0 && published.identified() &&
         published == cache.sums_stamp;
}

}  // namespace

bool PublishChecksums(os::Env& env, const RunSettings& settings, std::string_view found_files,
                      bool publish) {
  const std::string& sums_path = settings.Checksums;
  const std::string cache_path = CachePathFor(sums_path);
  std::vector<Summed> files = FilesToSum(env, settings, found_files);
  ChecksumCache cache = LoadCache(env, sums_path, cache_path);
  const std::size_t from_cache = TakeFromCache(env, cache, files);
  DigestTheRest(env, files);
  bool all_read = true;
  for (const Summed& file : files) {
    if (file.failure.empty()) continue;
    Diagnose(env, "cannot read listed file \"" + Printable(file.name) +
                      "\" for its checksum: " + file.failure);
    all_read = false;
  }
  if (!all_read) return false;
  if (Unchanged(env, cache, files, from_cache, sums_path)) return true;

  std::string sums;
  ChecksumCache written;
  written.sums.reserve(files.size());
  for (Summed& file : files) {
    AppendSumLine(sums, file.digest, file.name);
    written.sums.push_back(CachedSum{std::move(file.name), file.stamp, file.digest});
  }
  files.clear();
  cache = ChecksumCache();
  PublishWhole(env, sums_path, sums, publish, "checksums");
  if (!publish) return true;
  env.StampFile(sums_path, os::kNotListed, &written.sums_stamp);
  // A cache that cannot be written costs the next run its reads, no more.
  try {
    PublishWhole(env, cache_path, CacheText(written, QUENDRAL_VERSION), publish, "checksum cache");
  } catch (const EStreamError& failure) {
    Diagnose(env, failure.Diagnostic());
  }
  return true;
}

}  // namespace quendral
