/*
 * Turns digests into checksum lines, and a ChecksumCache into text and back. CacheText and
 * ParseCache are two halves of one format, so a change to the fields or their order in one must be
 * made in the other. Numbers are written with a space after them, which is where Fields ends each
 * one. ParseCache checks the header, the version and the hash before it reads an entry, and hands
 * over its result only when every line has parsed.
 */
#include "page/checksum_cache.h"

#include <charconv>
#include <cstdint>

#include "os/path.h"

namespace quendral {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kHeader = "quendral checksum cache 1 ";

void AppendHex(std::string& out, const os::Sha256& digest) {
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

bool NeedsEscape(std::string_view name) {
  return name.find_first_of("\\\n") != std::string_view::npos;
}

// Keeps a name on one line: a line break becomes backslash and n, and a backslash is doubled so
// that Name() can tell the two apart.
void AppendEscaped(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  // The bytes are taken unsigned, as a negative char would flip the hash's high bits too; the
  // product wraps modulo 2^64.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

void AppendNumber(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
  out += ' ';
}

void AppendStamp(std::string& out, const os::FileStamp& stamp) {
  AppendNumber(out, stamp.size);
  // A negative time goes out as its unsigned counterpart, -1 as 18446744073709551615, and Stamp()
  // casts it back.
  AppendNumber(out, static_cast<std::uint64_t>(stamp.last_write_ns));
  AppendNumber(out, static_cast<std::uint64_t>(stamp.change_ns));
  AppendNumber(out, stamp.device);
  AppendNumber(out, stamp.inode);
}

// Reads a line's fields, one at a time; the line outlives it.
class Fields {
 public:
  explicit Fields(std::string_view line) : line_(line) {}
  bool Number(std::uint64_t* value) {
    const std::size_t end = line_.find(' ');
    if (end == std::string_view::npos) return false;
    const auto [ptr, error] = std::from_chars(line_.data(), line_.data() + end, *value);
    // The number must fill the whole field: "12x ", an empty field and a value beyond 64 bits all
    // fail, and the line then stays where it was.
    if (error != std::errc() || ptr != line_.data() + end) return false;
    line_.remove_prefix(end + 1);
    return true;
  }
  bool Stamp(os::FileStamp* stamp) {
    std::uint64_t write = 0, change = 0;
    if (!Number(&stamp->size) || !Number(&write) || !Number(&change) || !Number(&stamp->device) ||
        !Number(&stamp->inode)) {
      return false;
    }
    stamp->last_write_ns = static_cast<std::int64_t>(write);
    stamp->change_ns = static_cast<std::int64_t>(change);
    return true;
  }
  bool Digest(os::Sha256* digest) {
    // 64 hex digits and the space after them.
    if (line_.size() < 65 || line_[64] != ' ') return false;
    for (std::size_t i = 0; i < 32; ++i) {
      const int high = HexValue(line_[2 * i]), low = HexValue(line_[2 * i + 1]);
      if (high < 0 || low < 0) return false;
      (*digest)[i] = static_cast<unsigned char>(high << 4 | low);
    }
    line_.remove_prefix(65);
    return true;
  }
  // The rest, unescaped.
  bool Name(std::string* name) {
    // The name is the last field and takes the rest of the line, so it may hold spaces.
    for (std::size_t i = 0; i < line_.size(); ++i) {
      if (line_[i] != '\\') {
        *name += line_[i];
        continue;
      }
      if (++i == line_.size()) return false;
      if (line_[i] == '\\') {
        *name += '\\';
      } else if (line_[i] == 'n') {
        *name += '\n';
      } else {
        return false;
      }
    }
    return !name->empty();
  }

 private:
  // Takes lower-case digits only, the ones AppendHex writes.
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  std::string_view line_;
};

}  // namespace

void AppendSumLine(std::string& out, const os::Sha256& digest, std::string_view name) {
  const bool escaped = NeedsEscape(name);
  if (escaped) out += '\\';
  AppendHex(out, digest);
  // The second space is sha256sum's mark for text mode.
  out += "  ";
  if (escaped) {
    AppendEscaped(out, name);
  } else {
    out.append(name);
  }
  out += '\n';
}

std::string CacheText(const ChecksumCache& cache, std::string_view version) {
  std::string text(kHeader);
  text.append(version);
  text += "\nsums ";
  AppendStamp(text, cache.sums_stamp);
  text += '\n';
  for (const CachedSum& sum : cache.sums) {
    AppendHex(text, sum.digest);
    text += ' ';
    AppendStamp(text, sum.stamp);
    // Escaped without a mark, unlike in AppendSumLine, since the reader unescapes every name.
    AppendEscaped(text, sum.name);
    text += '\n';
  }
  // Taken before the last line is added, so it covers everything up to and including the line
  // break before "end".
  const std::uint64_t hash = Fnv1a(text);
  text += "end ";
  AppendNumber(text, cache.sums.size());
  text += std::to_string(hash);
  text += '\n';
  return text;
}

CacheRead ParseCache(std::string_view text, std::string_view version, ChecksumCache* cache) {
  *cache = ChecksumCache();
  const std::size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos || text.substr(0, kHeader.size()) != kHeader) {
    // A beginning of the header, even an empty text, is cut short: "quend" is, "hello" is damaged.
    return text.size() < kHeader.size() && kHeader.substr(0, text.size()) == text
               ? CacheRead::kCutShort
               : CacheRead::kDamaged;
  }
  // Compared before the hash and the entries, so another version's layout is never parsed.
  if (text.substr(kHeader.size(), header_end - kHeader.size()) != version) {
    return CacheRead::kOtherVersion;
  }
  // The last line: "end COUNT HASH".
  if (text.empty() || text.back() != '\n') return CacheRead::kCutShort;
  // The search starts before the final line break. With a header line alone it gives npos, last +
  // 1 wraps to 0, and the header, not being an "end" line, counts as cut short.
  const std::size_t last = text.rfind('\n', text.size() - 2);
  const std::string_view end_line = text.substr(last + 1, text.size() - last - 2);
  if (end_line.substr(0, 4) != "end ") return CacheRead::kCutShort;
  std::uint64_t count = 0, hash = 0;
  // Number() needs a space after the hash, which CacheText does not write. The string is named
  // because Fields keeps only a view of it.
  const std::string end_fields = std::string(end_line.substr(4)) + " ";
  Fields trailer(end_fields);
  if (!trailer.Number(&count) || !trailer.Number(&hash)) return CacheRead::kDamaged;
  if (Fnv1a(text.substr(0, last + 1)) != hash) return CacheRead::kDamaged;
  ChecksumCache read;
  std::size_t at = header_end + 1;
  if (at > last) return CacheRead::kDamaged;  // no line for the sums file
  // `last` is the line break ending the final entry, so each find below succeeds and the "end"
  // line is not read as an entry.
  for (bool first = true; at <= last; first = false) {
    const std::size_t line_end = text.find('\n', at);
    const std::string_view line = text.substr(at, line_end - at);
    at = line_end + 1;
    if (first) {
      // Another beginning gives an empty line, on which Stamp() fails.
      Fields fields(line.substr(0, 5) == "sums " ? line.substr(5) : std::string_view());
      if (!fields.Stamp(&read.sums_stamp)) return CacheRead::kDamaged;
      continue;
    }
    CachedSum sum;
    Fields fields(line);
    if (!fields.Digest(&sum.digest) || !fields.Stamp(&sum.stamp) || !fields.Name(&sum.name)) {
      return CacheRead::kDamaged;
    }
    read.sums.push_back(std::move(sum));
  }
  if (read.sums.size() != count) return CacheRead::kDamaged;
  *cache = std::move(read);
  return CacheRead::kRead;
}

std::string CachePathFor(const std::string& sums_path) {
  // No separator is added here, so the folder part has to bring its own.
  return std::string(os::FolderPartOf(sums_path)) + "." + std::string(os::BaseNameOf(sums_path)) +
         ".quendral-cache";
}

}  // namespace quendral
