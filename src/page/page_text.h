// PageText and PageWriter: the page's bytes as they are made, and their way
// to the page file in large blocks.
#ifndef QUENDRAL_PAGE_PAGE_TEXT_H_
#define QUENDRAL_PAGE_PAGE_TEXT_H_

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/pod_array.h"
#include "lines/line_list.h"
#include "os/os.h"
#include "publish/whole_file.h"

namespace quendral {

// Lines in their written form, each followed by CR LF: bytes of a page file.
class PageText {
 public:
  void Append(std::string_view line) { AppendJoined({line}); }

  // Appends one line made of `pieces`, with no temporary string between.
  void AppendJoined(std::initializer_list<std::string_view> pieces) {
    AppendWrittenLine(bytes_, pieces);
  }

  // Appends lines already in written form.
  void AppendWritten(std::string_view written) { bytes_.append(written.data(), written.size()); }

  std::string_view Bytes() const { return std::string_view(bytes_.data(), bytes_.size()); }
  std::size_t Size() const { return bytes_.size(); }
  // Empties the text; its storage is kept for the next fill.
  void Clear() { bytes_.clear(); }

 private:
  PodArray<char> bytes_;
};

// The page on its way to `path`: what is appended goes to the page's new
// file (publish/) in blocks of megabytes while the rest is still being made
// (the first block begins publishing, unless BeginNow did sooner; after it,
// large pieces are handed on as they come), and the page appears whole at
// Publish(). A failure to begin or to write is held, and raised by
// Publish() once every row is made: the console lines before it are those
// of a run that writes the page at its very end.
class PageWriter {
 public:
  // A page to be published at `path` through `env`, which outlives this.
  PageWriter(os::Env& env, const std::string& path);
  // Keeps the whole page in Text(), published nowhere: what the fuzz
  // targets and the rendering tests read back.
  PageWriter() = default;
  // Makes the page and keeps none of it, and Publish() only checks that it
  // could be published at `path`: what a check that writes nothing needs.
  struct Discarding {};
  PageWriter(os::Env& env, const std::string& path, Discarding)
      : env_(&env), path_(path), discarding_(true) {}
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Where lines are appended; hand them on with WriteOutIfFull().
  PageText& Text() { return pending_; }
  void Append(std::string_view line) {
    pending_.Append(line);
    WriteOutIfFull();
  }
  void AppendWritten(std::string_view written) {
    // Once the page file is being written, a large piece (a chunk's rows)
    // goes to it as it is: copying it into the block first would cost the
    // writer more than the call it saves.
    if (file_ && file_->started() && written.size() >= kHandOverFrom) {
      WriteOut();
      Write(written);
      return;
    }
    pending_.AppendWritten(written);
    WriteOutIfFull();
  }
  void WriteOutIfFull() {
    if (pending_.Size() < kBlock) return;
    if (discarding_) {
      pending_.Clear();
    } else if (BeginEarly()) {
      WriteOut();
    }
  }

  // Begins publishing now rather than with the first block: where each
  // lookup is a round trip, the page's own file is made while the first
  // ones are on their way, not after the last. A failure is held.
  void BeginNow() { BeginEarly(); }

  // Raises EFCreateError now where the page could not be published at its
  // path: before anything published with the page (its checksums), so that
  // a page refused leaves them as they were.
  void RaiseIfUnpublishable();

  // Raises the held failure (EFCreateError, EWriteError), or puts the page
  // in place (EWriteError when that fails). Discarding, raises
  // EFCreateError where the page could not be published.
  void Publish();

 private:
  static constexpr std::size_t kBlock = std::size_t{4} << 20;
  static constexpr std::size_t kHandOverFrom = std::size_t{64} << 10;

  // Begins publishing before the last listed file is measured, where that
  // leaves a file handle for it to be opened with (else the page stays in
  // memory until Publish); true once it began or failed to.
  bool BeginEarly();
  void Begin();
  [[noreturn]] void RaiseCreateFailure(os::ErrorNumber error) const;
  // Hands what is pending to the page's new file, beginning publishing first.
  void WriteOut();
  // Hands `bytes` on; after a failure they go nowhere.
  void Write(std::string_view bytes) { file_->Write(bytes); }

  os::Env* const env_ = nullptr;  // nullptr: all stays in Text()
  const std::string path_;
  const bool publishing_ = false;
  const bool discarding_ = false;
  // Begun with the first block, or early; where publishing_.
  std::optional<WholeFile> file_;
  bool create_failed() const { return file_ && file_->started() && !file_->begun(); }
  bool published_ = false;
  bool held_back_ = false;  // no handle was spare to begin early
  PageText pending_;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_PAGE_TEXT_H_
