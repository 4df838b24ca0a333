// EnvWrapper: an Env that hands every call to another, as leveldb's does,
// so that a layer (or a test) changes the few calls it cares about and
// leaves the rest as they were.
#ifndef QUENDRAL_OS_ENV_WRAPPER_H_
#define QUENDRAL_OS_ENV_WRAPPER_H_

#include "os/os.h"

namespace quendral::os {

// Each override passes its arguments on and returns the target's answer, so a subclass replaces
// just the calls it wants to alter and still reaches the plain behaviour through target() or the
// base method. The target is an object of its own: when one of its methods calls another, that
// call does not come back through this wrapper, so overriding OpenFile here leaves ReadWholeFile
// as it was. A virtual call added to Env needs its forward here too, or the wrapper answers with
// Env's own version and not the target's.
class EnvWrapper : public Env {
 public:
  // `target` outlives this.
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  // Declaring this name hides Env's shorter LookUp(path, entry) for calls made on an EnvWrapper;
  // through an Env& both are found.
  ErrorNumber LookUp(const std::string& path, std::size_t folder_name_at, Ask ask,
                     EntryInfo* entry) override {
    return target_.LookUp(path, folder_name_at, ask, entry);
  }
  ErrorNumber ReadWholeFile(const std::string& path, ByteBuffer* text) override {
    return target_.ReadWholeFile(path, text);
  }
  ErrorNumber CheckAccess(const std::string& path, Access access,
                          std::size_t folder_name_at) override {
    return target_.CheckAccess(path, access, folder_name_at);
  }
  // The target calls `batch` itself, so a layer that filters names has to pass on a function of
  // its own that calls this one.
  ErrorNumber ListFiles(const std::string& folder, ListedLinks links,
                        const std::function<void(std::string_view names)>& batch) override {
    return target_.ListFiles(folder, links, batch);
  }
  std::string NameKey(std::string_view name, bool from_folder) override {
    return target_.NameKey(name, from_folder);
  }
  ErrorNumber DigestFile(const std::string& path, std::size_t folder_name_at, Sha256* digest,
                         FileStamp* opened, FileStamp* read) override {
    return target_.DigestFile(path, folder_name_at, digest, opened, read);
  }
  ErrorNumber StatFile(const std::string& path, FileStatus* status) override {
    return target_.StatFile(path, status);
  }
  // The File comes straight from the target, so calls on it bypass this wrapper; a layer that
  // wants to see them has to wrap the File as well.
  ErrorNumber OpenFile(const std::string& path, OpenMode mode, bool owner_only,
                       std::unique_ptr<File>* file) override {
    return target_.OpenFile(path, mode, owner_only, file);
  }
  ErrorNumber RenameFile(const std::string& from, const std::string& to) override {
    return target_.RenameFile(from, to);
  }
  ErrorNumber RemoveFile(const std::string& path) override { return target_.RemoveFile(path); }
  void SyncFolder(const std::string& folder) override { target_.SyncFolder(folder); }
  // The target does the waiting, so replacing Seconds or Sleep in a subclass does not by itself
  // shorten it.
  ErrorNumber TakeTurn(const std::string& name, double wait_seconds,
                       std::unique_ptr<Held>* turn) override {
    return target_.TakeTurn(name, wait_seconds, turn);
  }
  std::unique_ptr<HeldStops> DeferStops() override { return target_.DeferStops(); }
  RunIdentity Identity() override { return target_.Identity(); }
  ErrorNumber OpenStandardOutput(bool* is_terminal) override {
    return target_.OpenStandardOutput(is_terminal);
  }
  ErrorNumber WriteStandard(Stream stream, const char* data, std::size_t count,
                            std::size_t* written) override {
    return target_.WriteStandard(stream, data, count, written);
  }
  std::string CurrentFolder() override { return target_.CurrentFolder(); }
  std::string DescribeError(ErrorNumber error) override { return target_.DescribeError(error); }
  RawLocale ReadLocale() override { return target_.ReadLocale(); }
  bool KeysEqualIgnoringCase(std::string_view a, std::string_view b) override {
    return target_.KeysEqualIgnoringCase(a, b);
  }
  unsigned ProcessorCount() override { return target_.ProcessorCount(); }
  double Seconds(Clock clock) override { return target_.Seconds(clock); }
  void Sleep(double seconds) override { target_.Sleep(seconds); }
  bool HasSpareFileHandles(std::size_t count) override {
    return target_.HasSpareFileHandles(count);
  }
  ErrorNumber StartThread(std::function<void()> work, ThreadUse use,
                          std::unique_ptr<Thread>* thread) override {
    // `work` came by value and is not used again here, so it is moved on to spare a copy of what
    // it captured.
    return target_.StartThread(std::move(work), use, thread);
  }
  std::vector<std::string> CommandLineWords() override { return target_.CommandLineWords(); }
  CodeLocation LocateCode(const void* address) override { return target_.LocateCode(address); }
  ErrorCause ClassifyError(ErrorNumber error) override { return target_.ClassifyError(error); }

 private:
  Env& target_;
};

}  // namespace quendral::os

#endif  // QUENDRAL_OS_ENV_WRAPPER_H_
