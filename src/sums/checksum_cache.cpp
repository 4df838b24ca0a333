#include "sums/checksum_cache.h"

#include <cstring>

#include "os/path.h"

namespace quendral {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kMagic = "quendral checksum cache 3\n";
// The start that every form of the cache shares: another number after it
// is another version's.
constexpr std::string_view kMagicStem = "quendral checksum cache ";
constexpr std::size_t kRecordHead = 32 + sizeof(os::FileStamp) + 4;  // digest, stamp, name length
constexpr std::size_t kTrailer = 16;                                 // count, hash

// FNV-1a over bytes: the writer hashes its pieces as they come.
std::uint64_t Fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}
constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

template <typename T>
T Load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

void AppendSumLine(std::string& out, const os::Sha256& digest, std::string_view name) {
  const bool escaped = name.find_first_of("\\\n\r") != std::string_view::npos;
  if (escaped) out += '\\';
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  out += "  ";
  if (!escaped) {
    out.append(name);
  } else {
    for (char c : name) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
  }
  out += '\n';
}

CacheWriter::CacheWriter(std::string_view version, const os::FileStamp& sums_stamp,
                         std::uint64_t count)
    : hash_(kFnvStart) {
  Put(kMagic.data(), kMagic.size());
  const auto length = static_cast<std::uint32_t>(version.size());
  Put(&length, sizeof length);
  Put(version.data(), version.size());
  Put(&count, sizeof count);
  Put(&sums_stamp, sizeof sums_stamp);
}

void CacheWriter::Put(const void* data, std::size_t size) {
  bytes_.append(static_cast<const char*>(data), size);
  hash_ = Fnv1a(hash_, data, size);
}

void CacheWriter::Add(const CacheRecord& record) {
  Put(record.digest.data(), record.digest.size());
  Put(&record.stamp, sizeof record.stamp);
  const auto length = static_cast<std::uint32_t>(record.name.size());
  Put(&length, sizeof length);
  Put(record.name.data(), record.name.size());
  ++count_;
}

void CacheWriter::End() {
  bytes_.append(reinterpret_cast<const char*>(&count_), sizeof count_);
  bytes_.append(reinterpret_cast<const char*>(&hash_), sizeof hash_);
}

namespace {

// Where the header's count is, once `bytes` are this version's cache as
// far as they go: 0 where they stop before it.
CacheRead ReadHead(std::string_view bytes, std::string_view version, std::size_t* count_at) {
  *count_at = 0;
  if (bytes.size() < kMagic.size()) {
    return kMagic.substr(0, bytes.size()) == bytes ? CacheRead::kCutShort : CacheRead::kDamaged;
  }
  if (bytes.substr(0, kMagic.size()) != kMagic) {
    return bytes.substr(0, kMagicStem.size()) == kMagicStem ? CacheRead::kOtherVersion
                                                            : CacheRead::kDamaged;
  }
  std::size_t at = kMagic.size();
  if (bytes.size() < at + 4) return CacheRead::kCutShort;
  const auto length = Load<std::uint32_t>(bytes.data() + at);
  at += 4;
  if (bytes.size() < at + length || bytes.substr(at, length) != version) {
    return bytes.size() < at + length ? CacheRead::kCutShort : CacheRead::kOtherVersion;
  }
  at += length;
  if (bytes.size() < at + 8) return CacheRead::kCutShort;
  *count_at = at;
  return CacheRead::kRead;
}

}  // namespace

std::uint64_t CacheBound(std::string_view head, std::string_view version) {
  std::size_t count_at;
  const CacheRead read = ReadHead(head, version, &count_at);
  if (read != CacheRead::kRead) return read == CacheRead::kCutShort ? 0 : head.size();
  const auto count = Load<std::uint64_t>(head.data() + count_at);
  const std::uint64_t fixed = count_at + 8 + sizeof(os::FileStamp) + kTrailer;
  const std::uint64_t most_records = (std::uint64_t{1} << 62) / (kRecordHead + kLongestCachedName);
  if (count > most_records) return head.size();
  return fixed + count * (kRecordHead + kLongestCachedName);
}

CacheRead CacheReader::Open(std::string_view bytes, std::string_view version) {
  records_ = {};
  count_ = 0;
  std::size_t at;
  if (const CacheRead head = ReadHead(bytes, version, &at); head != CacheRead::kRead) return head;
  const auto declared = Load<std::uint64_t>(bytes.data() + at);
  at += 8;
  if (bytes.size() < at + sizeof(os::FileStamp) + kTrailer) return CacheRead::kCutShort;
  sums_stamp_ = Load<os::FileStamp>(bytes.data() + at);
  at += sizeof(os::FileStamp);
  const std::size_t trailer = bytes.size() - kTrailer;
  const auto count = Load<std::uint64_t>(bytes.data() + trailer);
  const auto hash = Load<std::uint64_t>(bytes.data() + trailer + 8);
  // The records must fill the space before the trailer exactly.
  std::uint64_t walked = 0;
  std::size_t record = at;
  while (record + kRecordHead <= trailer) {
    record += kRecordHead + Load<std::uint32_t>(bytes.data() + record + kRecordHead - 4);
    ++walked;
  }
  if (record != trailer || walked != count || count != declared) {
    return record > trailer || walked < count ? CacheRead::kCutShort : CacheRead::kDamaged;
  }
  if (Fnv1a(kFnvStart, bytes.data(), trailer) != hash) return CacheRead::kDamaged;
  records_ = bytes.substr(at, trailer - at);
  count_ = count;
  return CacheRead::kRead;
}

bool CacheReader::Next(CacheRecord* record) {
  if (records_.empty()) return false;
  std::memcpy(record->digest.data(), records_.data(), 32);
  record->stamp = Load<os::FileStamp>(records_.data() + 32);
  const auto length = Load<std::uint32_t>(records_.data() + kRecordHead - 4);
  record->name = records_.substr(kRecordHead, length);
  records_.remove_prefix(kRecordHead + length);
  return true;
}

std::string CachePathFor(const std::string& sums_path, const std::string& named) {
  if (!named.empty()) return named;
  return std::string(os::FolderPartOf(sums_path)) + "." + std::string(os::BaseNameOf(sums_path)) +
         ".quendral-cache";
}

}  // namespace quendral
