#include "folder/name_order.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace quendral {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSuffixLead(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~'; }
bool IsSuffixByte(char c) { return IsSuffixLead(c) || IsDigit(c); }

// Where the name's suffix begins (its end where it has none): the longest
// run of ".x..." parts at its end, each a letter or "~" and then letters,
// digits or "~" (".tar.gz", ".zip"), as `sort -V` takes it apart.
std::size_t StemEnd(std::string_view name) {
  std::size_t end = name.size();
  for (;;) {
    const std::size_t dot = name.rfind('.', end == 0 ? 0 : end - 1);
    if (dot == std::string_view::npos || dot + 1 >= end || dot == 0 ||
        !IsSuffixLead(name[dot + 1])) {
      return end;
    }
    for (std::size_t i = dot + 2; i < end; ++i) {
      if (!IsSuffixByte(name[i])) return end;
    }
    end = dot;
  }
}

// Writes the bytes of the version key of `name` from `from` that stand at
// `skip` to `skip` + `capacity` of it into `out`; how many bytes the whole
// key has, at most `skip` + `capacity` + 1 (so that a longer key tells).
// The stem comes first, then a zero byte, then the suffix, so that names
// compare by their stems first (app-1.zip before app-1.9.zip). A run of
// digits is a class byte, "0" to "8" for so many digits after its leading
// zeros, or "9" and then the count for more, then the digits: a class byte
// is a digit too, so a run and any other byte compare as in the name itself.
std::size_t EncodeVersion(const char* name, std::size_t from, std::size_t skip, char* out,
                          std::size_t capacity) {
  const std::size_t stop = skip + capacity + 1;
  std::size_t written = 0;
  const auto put = [&](char c) {
    if (written >= skip && written < skip + capacity) out[written - skip] = c;
    ++written;
  };
  const std::string_view whole(name);
  const char* stem_end = name + std::max(from, StemEnd(whole));
  for (const char* at = name + from; *at != '\0' && written < stop;) {
    if (at == stem_end) put('\0');
    if (!IsDigit(*at)) {
      put(*at++);
      continue;
    }
    while (*at == '0') ++at;
    const char* digits = at;
    while (IsDigit(*at)) ++at;
    const auto count = static_cast<std::size_t>(at - digits);
    if (count < 9) {
      put(static_cast<char>('0' + count));
    } else {
      put('9');
      put(static_cast<char>(count < 255 ? count : 255));
    }
    for (const char* d = digits; d < at; ++d) put(*d);
  }
  return written < stop ? written : stop;
}

// `pattern` from `p` matches `name` from `n`.
bool MatchFrom(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n);

// The set at `pattern[p]` ("[" there): whether `c` is in it, and where it
// ends (past its "]"); npos where no "]" closes it.
std::size_t MatchSet(std::string_view pattern, std::size_t p, char c, bool* in_set) {
  std::size_t at = p + 1;
  const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (negated) ++at;
  bool found = false;
  for (bool first = true; at < pattern.size() && (first || pattern[at] != ']'); first = false) {
    const auto low = static_cast<unsigned char>(pattern[at]);
    auto high = low;
    if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
      high = static_cast<unsigned char>(pattern[at + 2]);
      at += 2;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= low && byte <= high) found = true;
    ++at;
  }
  if (at >= pattern.size()) return std::string_view::npos;
  *in_set = found != negated;
  return at + 1;
}

bool MatchFrom(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      for (std::size_t rest = n; rest <= name.size(); ++rest) {
        if (MatchFrom(pattern, p, name, rest)) return true;
      }
      return false;
    }
    if (n == name.size()) return false;
    if (c == '?') {
      ++p;
      ++n;
      continue;
    }
    if (c == '[') {
      bool in_set = false;
      const std::size_t after = MatchSet(pattern, p, name[n], &in_set);
      if (after != std::string_view::npos) {
        if (!in_set) return false;
        p = after;
        ++n;
        continue;
      }
    }
    if (c != name[n]) return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

}  // namespace

std::uint64_t VersionPrefix(const char* name, std::size_t from, std::size_t depth, bool* more) {
  char bytes[8] = {};
  const std::size_t length = EncodeVersion(name, from, depth, bytes, sizeof bytes);
  if (more != nullptr) *more = length > depth + sizeof bytes;
  std::uint64_t prefix = 0;
  for (char byte : bytes) prefix = (prefix << 8) | static_cast<unsigned char>(byte);
  return prefix;
}

std::size_t VersionFrom(std::string_view name, std::size_t common) {
  // Before any run of digits it ends in, and at its first "." at the
  // latest: no name's suffix begins before that.
  std::size_t at = std::min(common, name.find('.'));
  while (at > 0 && IsDigit(name[at - 1])) --at;
  return at;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  return MatchFrom(pattern, 0, name, 0);
}

int CompareVersionsFrom(const char* a, const char* b, std::size_t from) {
  for (std::size_t depth = 0;; depth += 8) {
    bool a_goes_on = false, b_goes_on = false;
    const std::uint64_t a_key = VersionPrefix(a, from, depth, &a_goes_on);
    const std::uint64_t b_key = VersionPrefix(b, from, depth, &b_goes_on);
    if (a_key != b_key) return a_key < b_key ? -1 : 1;
    if (!a_goes_on && !b_goes_on) return 0;
  }
}

int CompareVersions(const char* a, const char* b) {
  std::size_t common = 0;
  while (a[common] != '\0' && a[common] == b[common]) ++common;
  const std::size_t from = std::min(VersionFrom(a, common), VersionFrom(b, common));
  return CompareVersionsFrom(a, b, from);
}

}  // namespace quendral
