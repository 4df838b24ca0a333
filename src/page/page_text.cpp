#include "page/page_text.h"

#include <cassert>

#include "base/errors.h"

namespace quendral {

PageWriter::PageWriter(os::Env& env, const std::string& path)
    : env_(&env), path_(path), publishing_(true) {
  file_.emplace(env, path, WholeFile::Mode::kPublish, Audience::kReaders,
                WholeFile::Begin::kWithFirstBytes);
}

bool PageWriter::BeginEarly() {
  if (!publishing_ || held_back_) return false;
  if (!file_->started()) {
    // One handle for the page's file and one for the listed file measured
    // beside it: else a run that succeeds with the page made at the end
    // would fail for its being made early.
    held_back_ = !env_->HasSpareFileHandles(2);
    if (held_back_) return false;
    Begin();
  }
  return true;
}

void PageWriter::Begin() {
  if (publishing_) file_->Start();
}

void PageWriter::WriteOut() {
  // The page's own file is made with its first block, so that a small page
  // on a local disk holds no descriptor while its files are measured; it
  // takes the page's name at the end.
  Begin();
  // After a failure the bytes go nowhere: the run goes on for its console
  // lines and then raises the failure.
  if (pending_.Size() != 0) Write(pending_.Bytes());
  pending_.Clear();
}

void PageWriter::RaiseCreateFailure(os::ErrorNumber error) const {
  RaiseTelling<EFCreateError>(
      "cannot write page \"" + path_ + "\": " + DescribePublishing(*env_, path_, error),
      "Cannot create file " + path_);
}

void PageWriter::RaiseIfUnpublishable() {
  if (env_ == nullptr) return;
  if (create_failed()) RaiseCreateFailure(file_->begin_error());
  if (file_ && file_->started()) return;
  if (os::ErrorNumber error = CheckPublishable(*env_, path_)) RaiseCreateFailure(error);
}

void PageWriter::Publish() {
  assert(!published_);  // once: the page's new file is done with after it
  published_ = true;
  if (discarding_) {
    // What the run would do, tried: a new page's folder must take a file.
    if (os::ErrorNumber error = CheckPublishable(*env_, path_, Audience::kReaders, Check::kProbe)) {
      RaiseCreateFailure(error);
    }
    return;
  }
  if (!publishing_) return;
  WriteOut();
  if (create_failed()) RaiseCreateFailure(file_->begin_error());
  // A flush, close or rename that fails may have lost bytes: a failed write too.
  if (const os::ErrorNumber error = file_->Commit()) {
    RaiseTelling<EWriteError>("cannot write page \"" + path_ + "\": " + file_->Describe(error),
                              "Stream write error");
  }
}

}  // namespace quendral
