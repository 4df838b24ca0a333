#include "publish/publishing.h"

#include <utility>

namespace quendral {

namespace {

// Written in place at the commit: the bytes are held until then, so that
// the page is emptied and filled in one short step.
class InPlacePage final : public WritableFile {
 public:
  explicit InPlacePage(std::unique_ptr<os::PageInPlace> page) : page_(std::move(page)) {}

  // No memory for the bytes is the run's failure, raised as any other.
  os::ErrorNumber Append(std::string_view data) override {
    held_.append(data);
    return 0;
  }

  os::ErrorNumber Commit() override {
    return page_->Overwrite([this](const os::ByteSink& sink) { return sink(held_); });
  }

 private:
  std::unique_ptr<os::PageInPlace> page_;
  std::string held_;
};

// Written beside the page, which it replaces at the commit.
class ReplacingPage final : public WritableFile {
 public:
  ReplacingPage(os::Env& env, os::PageFacts facts, std::unique_ptr<os::NewPageFile> file)
      : env_(env), facts_(std::move(facts)), file_(std::move(file)) {}

  os::ErrorNumber Append(std::string_view data) override { return file_->Append(data); }

  os::ErrorNumber Commit() override {
    // The bytes reach the disk before the name does.
    os::ErrorNumber error = file_->Flush();
    if (error == 0) error = file_->TakePageName();
    if (error != 0 && facts_.exists && env_.InPlaceOvercomes(error)) error = CopyInPlace();
    file_.reset();  // what did not take the page's name goes
    return error;
  }

 private:
  // The name could not be taken (a page that is a mount point): the page's
  // own file takes the bytes.
  os::ErrorNumber CopyInPlace() {
    std::unique_ptr<os::PageInPlace> page;
    if (os::ErrorNumber error = env_.OpenPageInPlace(facts_, &page)) return error;
    return page->Overwrite([this](const os::ByteSink& sink) { return file_->ReadBack(sink); });
  }

  os::Env& env_;
  const os::PageFacts facts_;
  std::unique_ptr<os::NewPageFile> file_;
};

// The new page's file beside the page, with what the old page had.
os::ErrorNumber MakeReplacement(os::Env& env, const os::PageFacts& facts,
                                std::unique_ptr<os::NewPageFile>* file) {
  if (os::ErrorNumber error = env.MakeFileBeside(facts, file)) return error;
  if (!facts.exists) return 0;
  if (os::ErrorNumber error = (*file)->CarryOverMetadata()) {
    file->reset();
    return error;
  }
  return 0;
}

}  // namespace

os::ErrorNumber CheckPublishable(os::Env& env, const std::string& path) {
  os::PageFacts facts;
  return env.InspectPage(path, &facts);
}

os::ErrorNumber BeginPublishing(os::Env& env, const std::string& path,
                                std::unique_ptr<WritableFile>* page) {
  os::PageFacts facts;
  if (os::ErrorNumber error = env.InspectPage(path, &facts)) return error;
  env.RemoveAbandonedTemporaries(facts);
  if (!facts.must_stay) {
    std::unique_ptr<os::NewPageFile> file;
    const os::ErrorNumber error = MakeReplacement(env, facts, &file);
    if (error == 0) {
      *page = std::make_unique<ReplacingPage>(env, std::move(facts), std::move(file));
      return 0;
    }
    if (!facts.exists || !env.InPlaceOvercomes(error)) return error;
  }
  std::unique_ptr<os::PageInPlace> in_place;
  if (os::ErrorNumber error = env.OpenPageInPlace(facts, &in_place)) return error;
  *page = std::make_unique<InPlacePage>(std::move(in_place));
  return 0;
}

}  // namespace quendral
