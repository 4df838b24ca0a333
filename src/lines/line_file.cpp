#include "lines/line_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "base/errors.h"
#include "os/os.h"

namespace quendral {

namespace {

const char* FindByte(const char* from, const char* end, char byte) {
  const void* at = std::memchr(from, byte, static_cast<std::size_t>(end - from));
  return at != nullptr ? static_cast<const char*>(at) : end;
}

// The length of the longest start of [begin, end) made of whole lines that
// end in CR LF: the part already in written form.
std::size_t WrittenPrefix(const char* begin, const char* end) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (size == 0 || begin[0] == '\n') return 0;
  // Position i is fine when a CR there is followed by an LF and an LF after
  // it follows a CR. Blocks of a fixed length make a loop the compiler turns
  // into vector code: a large filespec is checked at memory speed.
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock < size; i += kBlock) {
    unsigned char other = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
      other |= static_cast<unsigned char>((begin[i + k] == '\r') ^ (begin[i + k + 1] == '\n'));
    }
    if (other != 0) break;
  }
  while (i + 1 < size && (begin[i] == '\r') == (begin[i + 1] == '\n')) ++i;
  // Every break up to i is CR LF; the prefix ends after the last of them.
  std::size_t line_start = i + 1;
  while (line_start > 0 && begin[line_start - 1] != '\n') --line_start;
  return line_start;
}

}  // namespace

// Splits a text into a LineList, or a LineText. The start already in
// written form is kept as it is (a LineList gets only its line offsets);
// from the first other break on, the lines are copied.
class LineSplitter {
 public:
  // `text` is consumed; on return it is empty or moved into `lines`.
  template <typename Lines>
  static void Split(Lines& lines, PodArray<char>& text) {
    constexpr bool kIndexed = std::is_same_v<Lines, LineList>;
    lines.Clear();
    if (text.empty()) return;
    const char* begin = text.data();
    const char* end = FindByte(begin, begin + text.size(), '\0');
    const char* p = begin + WrittenPrefix(begin, end);
    if constexpr (kIndexed) {
      lines.ends_.reserve(static_cast<std::size_t>(end - begin) / 32 + 1);
      for (const char* q = begin; q < p;) {
        const char* cr = FindByte(q, p, '\r');  // every line there ends in CR LF
        lines.ends_.push_back(static_cast<std::size_t>(cr - begin));
        q = cr + 2;
      }
    }
    if (p == end) {
      text.truncate(static_cast<std::size_t>(end - begin));
      lines.text_ = std::move(text);
      return;
    }
    // Each copied line grows by at most one byte (a lone CR or LF becomes
    // CR LF). Room for that down to lines of 8 bytes, and offsets down to 16,
    // spares most regrowth; pages not written to cost nothing.
    std::size_t rest = static_cast<std::size_t>(end - p);
    std::size_t bytes = static_cast<std::size_t>(p - begin) + rest + rest / 8 + 2;
    if constexpr (kIndexed) {
      lines.Reserve(rest / 16 + 1, bytes);
    } else {
      lines.text_.reserve(bytes);
    }
    lines.text_.append(begin, static_cast<std::size_t>(p - begin));
    const char* next_cr = FindByte(p, end, '\r');
    const char* next_lf = FindByte(p, end, '\n');
    while (p < end) {
      // A search starts again only once the scan has passed its last hit,
      // so the whole split stays linear.
      if (next_cr < p) next_cr = FindByte(p, end, '\r');
      if (next_lf < p) next_lf = FindByte(p, end, '\n');
      const char* q = std::min(next_cr, next_lf);
      lines.Append(std::string_view(p, static_cast<std::size_t>(q - p)));
      if (q < end && *q == '\r') ++q;
      if (q < end && *q == '\n') ++q;
      p = q;
    }
  }
};

void SplitLines(LineList& lines, std::string_view bytes) {
  PodArray<char> text;
  text.append(bytes.data(), bytes.size());
  LineSplitter::Split(lines, text);
}

void SplitLines(LineText& lines, std::string_view bytes) {
  PodArray<char> text;
  text.append(bytes.data(), bytes.size());
  LineSplitter::Split(lines, text);
}

namespace {

// The bytes of a loaded file, straight into the array the lines are cut
// from.
class PodBuffer final : public os::ByteBuffer {
 public:
  explicit PodBuffer(PodArray<char>& bytes) : bytes_(bytes) {}
  char* Extend(std::size_t count) override {
    // A regular file's bytes get exactly its size; pieces grow as usual.
    if (bytes_.empty()) bytes_.reserve(count);
    return bytes_.grow_by(count);
  }
  void Shrink(std::size_t size) override { bytes_.truncate(size); }
  std::size_t Size() const override { return bytes_.size(); }

 private:
  PodArray<char>& bytes_;
};

template <typename Lines>
os::ErrorNumber Read(os::Env& env, Lines& lines, const std::string& path) {
  PodArray<char> text;
  if (os::ErrorNumber error = ReadBytes(env, text, path)) return error;
  LineSplitter::Split(lines, text);
  return 0;
}

template <typename Lines>
void Load(os::Env& env, Lines& lines, const std::string& path) {
  if (os::ErrorNumber error = Read(env, lines, path)) {
    RaiseTelling<EFOpenError>("cannot read \"" + path + "\": " + env.DescribeError(error),
                              "Cannot open file " + path, error);
  }
}

}  // namespace

os::ErrorNumber ReadBytes(os::Env& env, PodArray<char>& bytes, const std::string& path) {
  bytes.clear();
  PodBuffer buffer(bytes);
  return env.ReadWholeFile(path, &buffer);
}

void LoadLines(os::Env& env, LineList& lines, const std::string& path) { Load(env, lines, path); }

void LoadLines(os::Env& env, LineText& lines, const std::string& path) { Load(env, lines, path); }

os::ErrorNumber ReadLines(os::Env& env, LineList& lines, const std::string& path) {
  return Read(env, lines, path);
}

}  // namespace quendral
