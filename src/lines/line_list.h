// LineList: an ordered list of byte-string lines, kept in its written form.
#ifndef QUENDRAL_LINES_LINE_LIST_H_
#define QUENDRAL_LINES_LINE_LIST_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "base/pod_array.h"

namespace quendral {

// Appends one line made of `pieces` and its CR LF to `text`, with no
// temporary string between: the written form every line file has.
inline void AppendWrittenLine(PodArray<char>& text,
                              std::initializer_list<std::string_view> pieces) {
  std::size_t length = 2;
  for (std::string_view piece : pieces) length += piece.size();
  char* at = text.grow_by(length);
  for (std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  at[0] = '\r';
  at[1] = '\n';
}

// Lines at positions 0 to Count() - 1, in the order appended; never sorted,
// duplicates kept. The bytes are stored as the list is written to a file:
// every line followed by CR LF. So saving needs no second copy of a page,
// and a line costs one offset beside its bytes.
class LineList {
 public:
  LineList() = default;
  LineList(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) Append(line);
  }

  std::size_t Count() const { return ends_.size(); }
  bool Empty() const { return ends_.empty(); }

  // The line at `index`, without its line break; valid until the list changes.
  std::string_view operator[](std::size_t index) const {
    assert(index < Count());
    std::size_t start = index == 0 ? 0 : ends_[index - 1] + 2;
    return std::string_view(text_.data() + start, ends_[index] - start);
  }

  // Empties the list; its storage is kept for the next fill.
  void Clear() {
    text_.clear();
    ends_.clear();
  }

  void Append(std::string_view line) { AppendJoined({line}); }

  // Makes room for `lines` more lines of `bytes` bytes in all, breaks included.
  void Reserve(std::size_t lines, std::size_t bytes) {
    text_.reserve(text_.size() + bytes);
    ends_.reserve(ends_.size() + lines);
  }

  // Appends one line made of `pieces`, with no temporary string between.
  void AppendJoined(std::initializer_list<std::string_view> pieces) {
    AppendWrittenLine(text_, pieces);
    ends_.push_back(text_.size() - 2);
  }

  // Every line followed by CR LF, in order: the bytes of the saved file.
  std::string_view WrittenForm() const { return std::string_view(text_.data(), text_.size()); }

  bool operator==(const LineList& other) const {
    if (Count() != other.Count()) return false;
    for (std::size_t i = 0; i < Count(); ++i) {
      if ((*this)[i] != other[i]) return false;
    }
    return true;
  }

 private:
  // Builds lists straight from a file's bytes (see line_file.cpp).
  friend class LineSplitter;

  PodArray<char> text_;
  PodArray<std::size_t> ends_;  // offset just past each line's bytes
};

// The lines of a line file in their written form, every line followed by
// CR LF, without an offset per line: walked in order (LineCursor), never
// looked up by position, so a large filespec costs only its bytes.
class LineText {
 public:
  LineText() = default;
  explicit LineText(std::string_view written) { text_.append(written.data(), written.size()); }

  std::string_view WrittenForm() const { return std::string_view(text_.data(), text_.size()); }
  bool Empty() const { return text_.empty(); }
  void Clear() { text_.clear(); }

  void Append(std::string_view line) { AppendWrittenLine(text_, {line}); }

 private:
  friend class LineSplitter;

  PodArray<char> text_;
};

// Walks lines in written form (each followed by CR LF, none holding a CR or
// an LF), first to last.
class LineCursor {
 public:
  explicit LineCursor(std::string_view written) : rest_(written) {}

  // The next line without its CR LF; false past the last.
  bool Next(std::string_view* line) {
    if (rest_.empty()) return false;
    const void* cr = std::memchr(rest_.data(), '\r', rest_.size());
    std::size_t length = cr != nullptr
                             ? static_cast<std::size_t>(static_cast<const char*>(cr) - rest_.data())
                             : rest_.size();
    *line = rest_.substr(0, length);
    rest_.remove_prefix(std::min(rest_.size(), length + 2));
    return true;
  }

  // The bytes not walked yet.
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace quendral

#endif  // QUENDRAL_LINES_LINE_LIST_H_
