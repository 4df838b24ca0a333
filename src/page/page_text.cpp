#include "page/page_text.h"

#include <cassert>

#include "base/errors.h"

namespace quendral {

PageWriter::PageWriter(os::Env& env, const std::string& path)
    : env_(&env), path_(path), publishing_(true) {}

void PageWriter::WriteOut() {
  // The page's own file is made with its first block, so that a small page
  // holds no descriptor while its files are measured; it takes the page's
  // name at the end.
  if (file_ == nullptr && !create_failed_) {
    create_failed_ = env_->BeginPublishing(path_, &file_) != 0;
  }
  // After a failure the bytes go nowhere: the run goes on for its console
  // lines and then raises the failure.
  if (pending_.Size() != 0) Write(pending_.Bytes());
  pending_.Clear();
}

void PageWriter::Write(std::string_view bytes) {
  if (!create_failed_ && !write_failed_) write_failed_ = file_->Append(bytes) != 0;
}

void PageWriter::Publish() {
  assert(!published_);  // once: the publish object is done with after it
  published_ = true;
  if (!publishing_) return;
  WriteOut();
  if (create_failed_) Raise<EFCreateError>("Cannot create file " + path_);
  // A flush, close or rename that fails may have lost bytes: a failed write too.
  if (write_failed_ || file_->Commit() != 0) Raise<EWriteError>("Stream write error");
}

}  // namespace quendral
