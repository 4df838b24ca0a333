/*
 * Passes a caller's bytes to one Publication, or in a check only probes the path, and keeps the
 * first error for Commit to return. Start acts once; Write and Commit call it themselves.
 */
#include "publish/whole_file.h"

#include <utility>

namespace quendral {

WholeFile::WholeFile(os::Env& env, std::string path, Mode mode, Audience audience, Begin begin)
    : env_(env), path_(std::move(path)), mode_(mode), audience_(audience) {
  if (begin == Begin::kNow) Start();
}

void WholeFile::Start() {
  if (started_) return;
  started_ = true;
  begin_error_ = mode_ == Mode::kPublish ? BeginPublishing(env_, path_, &file_, audience_)
                                         : CheckPublishable(env_, path_, audience_, Check::kProbe);
}

void WholeFile::Put(std::string& bytes, bool at_end) {
  // A check or a failed begin has no file: the buffer is emptied so that it cannot grow.
  if (started_ && file_ == nullptr) {
    bytes.clear();
    return;
  }
  if (!at_end && bytes.size() < kBlock) return;
  Write(bytes);
  bytes.clear();
}

void WholeFile::Write(std::string_view bytes) {
  Start();
  if (file_ != nullptr && error_ == 0) error_ = file_->Append(bytes);
}

os::ErrorNumber WholeFile::Commit() {
  // A file given no bytes is still begun here, and published empty.
  Start();
  if (begin_error_ != 0) return begin_error_;
  if (file_ == nullptr) return 0;
  if (error_ == 0) error_ = file_->Commit();
  file_.reset();
  return error_;
}

std::string WholeFile::Describe(os::ErrorNumber error) const {
  return DescribePublishing(env_, path_, error);
}

}  // namespace quendral
