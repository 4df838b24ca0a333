// The checksums of the files a page shows ("checksums" in [options]): the
// SHA-256 of each, read again only where its stamp changed since the cache
// beside the sums file was written, on several threads, then the sums file
// and its cache published whole, before the page.
#ifndef QUENDRAL_SUMS_CHECKSUMS_H_
#define QUENDRAL_SUMS_CHECKSUMS_H_

#include <memory>
#include <string>
#include <vector>

#include "filespec/run_settings.h"
#include "folder/shown_files.h"
#include "os/os.h"

namespace quendral {

// The cache beside the sums file, read and checked on a thread of its own
// while the page's rows are made (on the calling thread, where no thread
// can be had).
class ChecksumCacheLoad {
 public:
  ChecksumCacheLoad(os::Env& env, const RunSettings& settings);
  ~ChecksumCacheLoad();
  ChecksumCacheLoad(const ChecksumCacheLoad&) = delete;
  ChecksumCacheLoad& operator=(const ChecksumCacheLoad&) = delete;

  struct Loaded;
  // Waits for it; once only.
  Loaded& Wait();

 private:
  std::unique_ptr<Loaded> loaded_;
  std::unique_ptr<os::Thread> thread_;  // last: its end waits for the load
};

// What the checksums came to.
struct SummedOutcome {
  // A file that the filespec names could not be read.
  bool failed = false;
  // Uploads (the folder's files) that could not be read: the page is to be
  // made again without them.
  std::vector<std::string> unread_uploads;
};

// Digests the files the page shows (in page order; each file once) and, where `publish`, publishes
// the sums file named by `settings.Checksums` and its cache (a check asks only whether they could
// be). Where a file could not be read, each is told on standard error, and
// the sums file and its cache stay as they were. Raises as the page does
// when the sums file cannot be written.
SummedOutcome PublishChecksums(os::Env& env, const RunSettings& settings, ShownFiles& shown,
                               ChecksumCacheLoad& cache, bool publish);

}  // namespace quendral

#endif  // QUENDRAL_SUMS_CHECKSUMS_H_
