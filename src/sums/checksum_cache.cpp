/*
 * Formats lines of a sums file, and writes and reads the binary cache of digests. CacheWriter lays
 * down header, records and trailer while CacheHash follows the bytes; CacheReader must Open those
 * bytes successfully before Next hands out records. ReadHead is shared by CacheBound, which needs
 * only the first bytes, and Open, which needs all of them, so both judge a header alike. Writer
 * and readers agree on field order and sizes only through the constants here, so a change to one
 * side must be made on the other.
 */
#include "sums/checksum_cache.h"

#include <algorithm>
#include <cstring>

#include "os/path.h"

namespace quendral {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kMagic = "quendral checksum cache 4\n";
// The start that every form of the cache shares: another number after it
// is another version's.
constexpr std::string_view kMagicStem = "quendral checksum cache ";
// The name length is the last four bytes of the head, which is why readers find it at kRecordHead
// - 4, with the name right after it.
constexpr std::size_t kRecordHead = 32 + sizeof(os::FileStamp) + 4;  // digest, stamp, name length
constexpr std::size_t kTrailer = 16;                                 // count, hash

// A word mixed into a lane: multiplied by an odd constant, its high bits
// folded down.
std::uint64_t Mix(std::uint64_t lane, std::uint64_t word) {
  lane = (lane ^ word) * 0x9FB21C651E98DF25ull;
  return lane ^ (lane >> 29);
}

// Copied rather than read through a cast pointer: fields follow names of any length, so they may
// lie at unaligned addresses.
template <typename T>
T Load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

void AppendSumLine(std::string& out, const os::Sha256& digest, std::string_view name) {
  // Decided before the digest is written, since the marking backslash stands at the start of the
  // line.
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

void CacheHash::Stripe(const char* at) {
  for (std::size_t lane = 0; lane < 4; ++lane) {
    std::uint64_t word;
    std::memcpy(&word, at + 8 * lane, sizeof word);
    lanes_[lane] = Mix(lanes_[lane], word);
  }
}

void CacheHash::Add(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  total_ += size;
  // Bytes left from an earlier call are filled up to a stripe first, so the hash does not depend
  // on how the data was split. After 10 bytes, a call with 30 uses 22 to complete the stripe and
  // leaves 8 pending.
  if (pending_size_ != 0) {
    const std::size_t taken = std::min(size, kStripe - pending_size_);
    std::memcpy(pending_ + pending_size_, at, taken);
    pending_size_ += taken;
    at += taken;
    size -= taken;
    if (pending_size_ < kStripe) return;
    Stripe(pending_);
    pending_size_ = 0;
  }
  for (; size >= kStripe; at += kStripe, size -= kStripe) Stripe(at);
  std::memcpy(pending_, at, size);
  pending_size_ = size;
}

std::uint64_t CacheHash::Value() const {
  std::uint64_t hash = total_;
  for (std::uint64_t lane : lanes_) hash = Mix(hash, lane);
  for (std::size_t i = 0; i < pending_size_; ++i) {
    // Each leftover byte carries its place, counted from 1, above its low eight bits: a third byte
    // of 0x41 is mixed in as 0x341.
    hash = Mix(hash, static_cast<unsigned char>(pending_[i]) | std::uint64_t{i + 1} << 8);
  }
  return Mix(hash, 0);
}

// The count given here must equal the number of Add calls that follow, because Open compares it
// with the trailer's count and with the records it walks.
CacheWriter::CacheWriter(std::string_view version, const os::FileStamp& sums_stamp,
                         std::uint64_t count) {
  Put(kMagic.data(), kMagic.size());
  const auto length = static_cast<std::uint32_t>(version.size());
  Put(&length, sizeof length);
  Put(version.data(), version.size());
  Put(&count, sizeof count);
  Put(&sums_stamp, sizeof sums_stamp);
}

void CacheWriter::Put(const void* data, std::size_t size) {
  bytes_.append(static_cast<const char*>(data), size);
  // Hashed as it is appended, so the caller may clear bytes() between records without changing the
  // final hash.
  hash_.Add(data, size);
}

void CacheWriter::Add(const CacheRecord& record) {
  Put(record.digest.data(), record.digest.size());
  Put(&record.stamp, sizeof record.stamp);
  const auto length = static_cast<std::uint32_t>(record.name.size());
  Put(&length, sizeof length);
  Put(record.name.data(), record.name.size());
  ++count_;
}

// The trailer bypasses Put: the hash covers just what precedes the trailer, which is the same
// range Open hashes.
void CacheWriter::End() {
  bytes_.append(reinterpret_cast<const char*>(&count_), sizeof count_);
  const std::uint64_t hash = hash_.Value();
  bytes_.append(reinterpret_cast<const char*>(&hash), sizeof hash);
}

namespace {

// Where the header's count is, once `bytes` are this version's cache as
// far as they go: 0 where they stop before it.
CacheRead ReadHead(std::string_view bytes, std::string_view version, std::size_t* count_at) {
  *count_at = 0;
  // Too short to hold the whole first line: a matching beginning, even an empty one, counts as cut
  // short, anything else as damaged.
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
  // Keeps the product below 2 to the 62nd, so an absurd count in a damaged header cannot wrap
  // around to a small bound.
  const std::uint64_t most_records = (std::uint64_t{1} << 62) / (kRecordHead + kLongestCachedName);
  if (count > most_records) return head.size();
  return fixed + count * (kRecordHead + kLongestCachedName);
}

CacheRead CacheReader::Open(std::string_view bytes, std::string_view version) {
  // Emptied first, so that after a failed Open, Next returns false instead of giving records of an
  // earlier cache.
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
  // A name length may carry the position past the trailer; the loop then stops, and the test below
  // sees that the two differ.
  while (record + kRecordHead <= trailer) {
    record += kRecordHead + Load<std::uint32_t>(bytes.data() + record + kRecordHead - 4);
    ++walked;
  }
  if (record != trailer || walked != count || count != declared) {
    // With records ending exactly at the trailer, 2 walked against a trailer count of 3 is cut
    // short, while 3 walked against 2 is damaged.
    return record > trailer || walked < count ? CacheRead::kCutShort : CacheRead::kDamaged;
  }
  CacheHash checked;
  // The hash comes last, once the cheaper checks of the layout have passed.
  checked.Add(bytes.data(), trailer);
  if (checked.Value() != hash) return CacheRead::kDamaged;
  records_ = bytes.substr(at, trailer - at);
  count_ = count;
  return CacheRead::kRead;
}

bool CacheReader::Next(CacheRecord* record) {
  if (records_.empty()) return false;
  std::memcpy(record->digest.data(), records_.data(), 32);
  record->stamp = Load<os::FileStamp>(records_.data() + 32);
  const auto length = Load<std::uint32_t>(records_.data() + kRecordHead - 4);
  // The name is a view into the bytes given to Open, not a copy, and lasts only as long as they
  // do. Lengths are not checked again here, since Open has walked them all.
  record->name = records_.substr(kRecordHead, length);
  records_.remove_prefix(kRecordHead + length);
  return true;
}

std::string CachePathFor(const std::string& sums_path, const std::string& named) {
  if (!named.empty()) return named;
  // No separator is added, so the folder part has to bring its own. A base name of SUMS becomes
  // .SUMS.quendral-cache.
  return std::string(os::FolderPartOf(sums_path)) + "." + std::string(os::BaseNameOf(sums_path)) +
         ".quendral-cache";
}

}  // namespace quendral
