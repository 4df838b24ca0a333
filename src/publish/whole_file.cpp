#include "publish/whole_file.h"

#include <utility>

namespace quendral {

WholeFile::WholeFile(os::Env& env, std::string path, Mode mode, Audience audience)
    : env_(env), path_(std::move(path)) {
  begin_error_ = mode == Mode::kPublish ? BeginPublishing(env_, path_, &file_, audience)
                                        : CheckPublishable(env_, path_, audience, Check::kProbe);
}

void WholeFile::Put(std::string& bytes, bool at_end) {
  if (file_ == nullptr) {
    bytes.clear();
    return;
  }
  if (!at_end && bytes.size() < kBlock) return;
  if (error_ == 0) error_ = file_->Append(bytes);
  bytes.clear();
}

os::ErrorNumber WholeFile::Commit() {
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
