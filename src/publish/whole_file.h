// A file published whole from the bytes handed to it: the page, the
// checksums, their cache and any other file the run publishes. It raises
// nothing: the first failure is kept for the caller, who raises it as the
// run's (the page, the sums) or tells it and goes on (the cache).
#ifndef QUENDRAL_PUBLISH_WHOLE_FILE_H_
#define QUENDRAL_PUBLISH_WHOLE_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "os/os.h"
#include "publish/publishing.h"

namespace quendral {

class WholeFile {
 public:
  // What the file is to: be published, or only checked as a check of the
  // whole run checks (CheckPublishable with a probe), its bytes dropped.
  enum class Mode { kPublish, kCheck };

  // When publishing begins: at once, or with the first bytes written (or
  // Start()), so that a file whose bytes come late holds no handle before.
  enum class Begin { kNow, kWithFirstBytes };

  // Publishes at `path`; a failure to begin is kept (begin_error()).
  WholeFile(os::Env& env, std::string path, Mode mode, Audience audience = Audience::kReaders,
            Begin begin = Begin::kNow);
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Begins publishing where it has not begun.
  void Start();
  // Hands on `bytes` (and empties it) once it holds a block, or `at_end`.
  void Put(std::string& bytes, bool at_end = false);
  // Hands on `bytes` at once; after a failure they go nowhere.
  void Write(std::string_view bytes);
  // Puts the file in place (a check: does nothing more); the first
  // failure, 0 where there was none.
  os::ErrorNumber Commit();

  bool started() const { return started_; }
  // Once started: why it could not begin, 0 where it began. Commit gives
  // it too.
  os::ErrorNumber begin_error() const { return begin_error_; }
  // False where the file could not be begun: its failure is Commit's.
  bool begun() const { return begin_error_ == 0; }
  // The words for a failure of this file (DescribePublishing).
  std::string Describe(os::ErrorNumber error) const;

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  os::Env& env_;
  const std::string path_;
  const Mode mode_;
  const Audience audience_;
  bool started_ = false;
  std::unique_ptr<Publication> file_;  // none where checked or not begun
  os::ErrorNumber begin_error_ = 0;
  os::ErrorNumber error_ = 0;
};

}  // namespace quendral

#endif  // QUENDRAL_PUBLISH_WHOLE_FILE_H_
