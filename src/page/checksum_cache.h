// The text forms of checksums: a line of GNU sha256sum's format, and the
// cache of digests kept beside the sums file, which lets a later run read
// again only the files that changed. The cache is a text file: a header
// with its format and the program's version, the sums file's own stamp as
// it was published, one line per file (digest, stamp, name) in page order,
// and a last line with the count and an FNV-1a hash of all before it, so
// that a cache cut short or damaged is told, never believed.
#ifndef QUENDRAL_PAGE_CHECKSUM_CACHE_H_
#define QUENDRAL_PAGE_CHECKSUM_CACHE_H_

#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

namespace quendral {

// `digest` and `name` as sha256sum writes them: a name with a backslash or
// a line break has them as "\\" and "\n", and its line begins with "\".
void AppendSumLine(std::string& out, const os::Sha256& digest, std::string_view name);

struct CachedSum {
  std::string name;
  os::FileStamp stamp;
  os::Sha256 digest{};
};

struct ChecksumCache {
  os::FileStamp sums_stamp;     // the sums file's, as it was published
  std::vector<CachedSum> sums;  // in page order
};

enum class CacheRead {
  kRead,
  kCutShort,
  kDamaged,
  kOtherVersion,
};

// What a cache of `version` holds.
std::string CacheText(const ChecksumCache& cache, std::string_view version);
// Reads `text` into `cache`, which is left empty unless it is kRead.
CacheRead ParseCache(std::string_view text, std::string_view version, ChecksumCache* cache);

// The cache's path for the sums file at `sums_path`: a hidden name beside it.
std::string CachePathFor(const std::string& sums_path);

}  // namespace quendral

#endif  // QUENDRAL_PAGE_CHECKSUM_CACHE_H_
