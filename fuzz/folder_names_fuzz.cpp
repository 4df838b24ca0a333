// A folder's name on the page: whatever its bytes, its text is ASCII with
// no markup and no "--" before a ">", every "&" begins a reference that
// reads back as the name's characters (U+FFFD for what is not one), and its
// link holds only unreserved bytes and escapes that decode to the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "folder/folder_names.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The code points the text reads as, each reference resolved.
std::u32string Read(std::string_view text) {
  std::u32string read;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80 || c == '<' || c == '>' || c == '"' || c == '\'') {
      std::abort();
    }
    if (c != '&') {
      read += static_cast<char32_t>(c);
      ++at;
      continue;
    }
    const std::size_t end = text.find(';', at);
    if (end == std::string_view::npos) std::abort();
    const std::string_view name = text.substr(at + 1, end - at - 1);
    if (name == "amp") {
      read += U'&';
    } else if (name == "lt") {
      read += U'<';
    } else if (name == "gt") {
      read += U'>';
    } else if (name == "quot") {
      read += U'"';
    } else if (name == "#39") {
      read += U'\'';
    } else {
      if (name.size() < 3 || name[0] != '#' || name[1] != 'x') std::abort();
      char32_t value = 0;
      for (char digit : name.substr(2)) {
        if (HexValue(digit) < 0) std::abort();
        value = value * 16 + static_cast<char32_t>(HexValue(digit));
      }
      if (value < 0x80 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) std::abort();
      read += value;
    }
    at = end + 1;
  }
  return read;
}

// A control character, a bidirectional control that would change which
// way the text around it reads, or a noncharacter (XML cannot carry
// U+FFFE): the page shows each as U+FFFD.
bool HasControl(const std::u32string& text) {
  for (char32_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
        c == 0x200F) {
      return true;
    }
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
  }
  return false;
}

// `text` as UTF-8 decodes it, strictly (no overlong form, surrogate or
// value past U+10FFFF); false where it is not UTF-8.
bool DecodeStrict(std::string_view text, std::u32string* out) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t count = 0;
    char32_t value = lead, least = 0;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        count = 1, value = lead & 0x1F, least = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        count = 2, value = lead & 0x0F, least = 0x800;
      } else if ((lead & 0xF8) == 0xF0) {
        count = 3, value = lead & 0x07, least = 0x10000;
      } else {
        return false;
      }
    }
    if (at + count >= text.size() && count > 0) return false;
    for (std::size_t i = 1; i <= count; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out->push_back(value);
    at += count + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string text;
  quendral::AppendNameAsText(text, name);
  const std::u32string read = Read(text);
  if (HasControl(read)) std::abort();  // controls are U+FFFD
  // A name of valid UTF-8 without controls reads as itself.
  std::u32string decoded;
  if (DecodeStrict(name, &decoded) && !HasControl(decoded) && decoded != read) std::abort();

  std::string link;
  quendral::AppendNameAsLink(link, name);
  std::string back;
  for (std::size_t at = 0; at < link.size();) {
    if (IsUnreserved(link[at])) {
      back += link[at++];
      continue;
    }
    if (link[at] != '%' || at + 2 >= link.size() || HexValue(link[at + 1]) < 0 ||
        HexValue(link[at + 2]) < 0) {
      std::abort();
    }
    back += static_cast<char>(HexValue(link[at + 1]) * 16 + HexValue(link[at + 2]));
    at += 3;
  }
  if (back != name) std::abort();
  if (quendral::IsPlainName(name) != (text == name && link == name)) std::abort();
  return 0;
}
