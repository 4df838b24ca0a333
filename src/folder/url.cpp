/*
 * Cuts addresses into views of their parts, resolves relative references and percent-encodes text
 * for use in an address. ResolveReference splits both base and reference, picks which of the two
 * supplies each part, clears the path of dot segments and joins the result; HostOf relies on the
 * same split. Parts and the returned views own no bytes, so the text they were cut from must
 * outlive them.
 */
#include "folder/url.h"

#include <algorithm>
#include <optional>

namespace quendral {

namespace {

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The length of the scheme at the start of `url`, the ":" left out; 0
// where none begins it.
std::size_t SchemeLength(std::string_view url) {
  if (url.empty() || !IsAlpha(url[0])) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i;
    // A character no scheme may hold ends the search, so the colon in "a/b:c" does not make "a/b"
    // a scheme.
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// An address in its five parts (RFC 3986, 3): each there or not.
struct Parts {
  // Absent and empty differ: "x?" has an empty query and "x" has none, and Join writes the "?"
  // back only for the first.
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

Parts Split(std::string_view url) {
  Parts parts;
  if (const std::size_t scheme = SchemeLength(url); scheme != 0) {
    parts.scheme = url.substr(0, scheme);
    url.remove_prefix(scheme + 1);
  }
  // The fragment is cut first, then the query, so a "?" or "/" inside them splits nothing:
  // "//h?x/y" has authority "h", query "x/y" and an empty path.
  if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
    parts.query = url.substr(question + 1);
    url = url.substr(0, question);
  }
  if (url.substr(0, 2) == "//") {
    const std::size_t end = std::min(url.find('/', 2), url.size());
    parts.authority = url.substr(2, end - 2);
    url.remove_prefix(end);
  }
  parts.path = url;
  return parts;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Takes back the last segment written: for "/a/b/../c", `out` is cut from "/a/b" to "/a" and
      // ends as "/a/c". At the root there is nothing to take back and `out` stays empty.
      const std::size_t last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Searching from 1 passes over a leading "/", so each round takes at least one byte and the
      // loop ends.
      const std::size_t end = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

// RFC 3986, 5.2.3.
std::string Merge(const Parts& base, std::string_view reference_path) {
  std::string merged;
  if (base.authority && base.path.empty()) {
    merged = "/";
  } else if (const std::size_t last = base.path.rfind('/'); last != std::string_view::npos) {
    merged = base.path.substr(0, last + 1);
  }
  merged.append(reference_path);
  return merged;
}

std::string Join(const Parts& parts) {
  std::string url;
  if (parts.scheme) url.append(*parts.scheme).append(":");
  if (parts.authority) url.append("//").append(*parts.authority);
  url.append(parts.path);
  if (parts.query) url.append("?").append(*parts.query);
  if (parts.fragment) url.append("#").append(*parts.fragment);
  return url;
}

}  // namespace

bool IsAbsoluteUrl(std::string_view url) {
  return SchemeLength(url) != 0 && std::none_of(url.begin(), url.end(), [](char c) {
           // Without the cast, a signed char would make bytes from 0x80 up negative and count them
           // as controls.
           return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
         });
}

std::string_view HostOf(std::string_view url) {
  const Parts parts = Split(url);
  if (!parts.authority) return {};
  std::string_view host = *parts.authority;
  // User info goes before the port is looked for; otherwise "u:p@h:80" would yield "u".
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
    host.remove_prefix(at + 1);
  // Colons inside the brackets mark no port: "[::1]:80" gives "[::1]". With no "]", npos + 1 wraps
  // to 0 and the host is empty.
  if (host.substr(0, 1) == "[") return host.substr(0, host.find(']') + 1);  // IPv6
  return host.substr(0, host.find(':'));
}

std::string ResolveReference(std::string_view base_url, std::string_view reference) {
  const Parts base = Split(base_url);
  const Parts ref = Split(reference);
  Parts target;
  // Owns the bytes that target.path views, so it has to live until Join has run.
  std::string path;
  if (ref.scheme) {
    target = ref;
    path = RemoveDotSegments(ref.path);
  } else if (ref.authority) {
    target = ref;
    target.scheme = base.scheme;
    path = RemoveDotSegments(ref.path);
  } else {
    target.scheme = base.scheme;
    target.authority = base.authority;
    if (ref.path.empty()) {
      path = std::string(base.path);
      target.query = ref.query ? ref.query : base.query;
    } else {
      path = RemoveDotSegments(ref.path.front() == '/' ? std::string(ref.path)
                                                       : Merge(base, ref.path));
      target.query = ref.query;
    }
    target.fragment = ref.fragment;
  }
  target.path = path;
  return Join(target);
}

void AppendAsUrl(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A "%" stays only before two hex digits: "%20" passes, "100%" becomes "100%25". Encoding the
    // result again therefore changes nothing.
    const bool escape_begins =
        byte == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]);
    if (byte < 0x20 || byte >= 0x7F || kUnsafe.find(static_cast<char>(byte)) != kUnsafe.npos ||
        (byte == '%' && !escape_begins)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += static_cast<char>(byte);
    }
  }
}

std::string_view WithoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

}  // namespace quendral
