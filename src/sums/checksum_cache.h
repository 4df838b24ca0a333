// The text of a sums file, in GNU sha256sum's format, and the cache of
// digests kept beside it, which lets a later run read again only the files
// that changed. The cache is binary, to be read at the speed of a copy: a
// header with its format and the program's version, the sums file's own
// stamp as it was published, one record per file (digest, stamp, name) in
// page order, and a trailer with the count and an FNV-1a hash of all
// before it, so that a cache cut short or damaged is told, never believed.
// The header gives the count too, so that what a cache may take to read is
// known from its first bytes (CacheBound).
// It is this machine's own: read elsewhere it is another version's.
#ifndef QUENDRAL_SUMS_CHECKSUM_CACHE_H_
#define QUENDRAL_SUMS_CHECKSUM_CACHE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "os/os.h"

namespace quendral {

// `digest` and `name` as sha256sum writes them: a name with a backslash, a
// line feed or a carriage return has them as "\\", "\n" and "\r", and its
// line begins with "\".
void AppendSumLine(std::string& out, const os::Sha256& digest, std::string_view name);

struct CacheRecord {
  std::string_view name;
  os::FileStamp stamp;
  os::Sha256 digest{};
};

// The longest name a cache's record is taken to hold (a path's longest).
inline constexpr std::size_t kLongestCachedName = 4096;

// The hash that tells a damaged cache: 64 bits over its bytes, four words
// of eight at a time in lanes of their own, so that a cache of megabytes is
// checked in a fraction of the time a byte at a time would take.
class CacheHash {
 public:
  void Add(const void* data, std::size_t size);
  std::uint64_t Value() const;

 private:
  static constexpr std::size_t kStripe = 32;
  void Stripe(const char* at);

  std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                             0x27D4EB2F165667C5ull};
  char pending_[kStripe];
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

// Writes a cache: made with its count of records, a record each, End; the
// bytes gather in bytes(), which the caller may hand on and clear at any
// point.
class CacheWriter {
 public:
  CacheWriter(std::string_view version, const os::FileStamp& sums_stamp, std::uint64_t count);
  void Add(const CacheRecord& record);
  void End();
  std::string& bytes() { return bytes_; }

 private:
  void Put(const void* data, std::size_t size);

  std::string bytes_;
  CacheHash hash_;
  std::uint64_t count_ = 0;
};

// The most bytes that a cache whose first bytes are `head` can take, its
// records' names at their longest; 0 where `head` stops before it tells,
// and head.size() where it is no cache of `version` (Open then says why).
std::uint64_t CacheBound(std::string_view head, std::string_view version);

enum class CacheRead {
  kRead,
  kCutShort,
  kDamaged,
  kOtherVersion,
};

// A cache's bytes, checked whole by Open, then read record by record.
class CacheReader {
 public:
  // `bytes` outlive this.
  CacheRead Open(std::string_view bytes, std::string_view version);
  const os::FileStamp& sums_stamp() const { return sums_stamp_; }
  std::uint64_t count() const { return count_; }
  // The next record, in the order written; false after the last.
  bool Next(CacheRecord* record);

 private:
  std::string_view records_;  // what is left of them
  os::FileStamp sums_stamp_;
  std::uint64_t count_ = 0;
};

// The cache's path for the sums file at `sums_path`: `named` where the
// filespec names one ("checksums_cache"), else a hidden name beside it.
std::string CachePathFor(const std::string& sums_path, const std::string& named = "");

}  // namespace quendral

#endif  // QUENDRAL_SUMS_CHECKSUM_CACHE_H_
