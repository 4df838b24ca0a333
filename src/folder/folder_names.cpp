#include "folder/folder_names.h"

#include <algorithm>

namespace quendral {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char32_t kReplacement = 0xFFFD;

bool IsUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// The character that begins at `at`, and how many bytes it takes. Where no
// valid UTF-8 sequence begins (an overlong form, a surrogate, a value past
// U+10FFFF, a sequence cut short), the bytes up to the first that cannot
// continue it are one U+FFFD, as browsers decode them.
char32_t DecodeAt(std::string_view text, std::size_t at, std::size_t* length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  *length = 1;
  if (lead < 0x80) return lead;
  std::size_t count = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's valid range
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (std::size_t i = 1; i <= count; ++i) {
    const bool fits = at + i < text.size() && byte(i) >= (i == 1 ? low : 0x80) &&
                      byte(i) <= (i == 1 ? high : 0xBF);
    if (!fits) {
      *length = i;
      return kReplacement;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  *length = count + 1;
  return value;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The marks and overrides that change which way text around them reads: a
// name holding one could show as another ("evil<U+202E>gpj.exe" as a .jpg).
bool IsBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

// U+FFFE, U+FFFF and the other characters that Unicode keeps from text:
// XML cannot carry U+FFFE or U+FFFF, and HTML takes none of them.
bool IsNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

void AppendNumericReference(std::string& out, char32_t c) {
  char digits[8];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = kHex[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out += "&#x";
  out.append(at, end);
  out += ';';
}

}  // namespace

bool IsPlainName(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsUnreserved(static_cast<unsigned char>(c)); });
}

void AppendNameAsText(std::string& out, std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = 1;
    char32_t c = DecodeAt(name, at, &length);
    at += length;
    if (IsControl(c) || IsBidiControl(c) || IsNoncharacter(c)) c = kReplacement;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          AppendNumericReference(out, c);
        }
    }
  }
}

void AppendNameAsLink(std::string& out, std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace quendral
