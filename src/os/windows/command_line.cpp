/*
 * One left-to-right pass alternates between skipping separators and empty quote pairs and copying
 * one word.
 */
#include "os/windows/command_line.h"

namespace quendral::os {

namespace {

bool IsSeparator(char byte) {
  unsigned char value = static_cast<unsigned char>(byte);
  return value >= 1 && value <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  // Without a NUL, find gives npos and the whole text stays.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    while (true) {
      while (at < text.size() && IsSeparator(text[at])) ++at;
      // So a "" b gives two words, not three, while a""b gives ab.
      if (at + 1 < text.size() && text[at] == '"' && text[at + 1] == '"') {
        at += 2;
      } else {
        break;
      }
    }
    if (at >= text.size()) return words;
    std::string word;
    bool quoted = false;
    while (at < text.size() && (quoted || !IsSeparator(text[at]))) {
      if (text[at] == '"') {
        quoted = !quoted;
      } else {
        word += text[at];
      }
      ++at;
    }
    // Empty only when a lone quote ends the text.
    words.push_back(std::move(word));
  }
}

}  // namespace quendral::os
