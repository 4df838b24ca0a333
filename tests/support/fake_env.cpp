#include "support/fake_env.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "filespec/run_settings.h"
#include "page/file_facts.h"

namespace quendral::testing {

void FakeEnv::AddFile(const std::string& path, std::string content, os::CalendarDate last_write) {
  files[path] = Entry{std::move(content), os::EntryKind::kRegularFile, last_write};
}

void FakeEnv::AddDirectory(const std::string& path) {
  files[path] = Entry{"", os::EntryKind::kDirectory, {}};
}

void FakeEnv::AddSpecial(const std::string& path) {
  files[path] = Entry{"", os::EntryKind::kOther, {}};
}

void FakeEnv::Fail(Op op, os::ErrorNumber error, const std::string& path) {
  faults_.push_back(Fault{op, error, path});
}

os::ErrorNumber FakeEnv::FaultFor(Op op, const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const Fault& fault : faults_) {
    if (fault.op == op && (fault.path.empty() || fault.path == path)) return fault.error;
  }
  return 0;
}

os::ErrorNumber FakeEnv::LookUp(const std::string& path, os::EntryInfo* entry) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Log("LookUp", path);
  os::ErrorNumber error = FaultFor(Op::kLookUp, path);
  if (error != 0 && error != kNotFound) return error;
  auto it = files.find(path);
  *entry = os::EntryInfo();
  if (it == files.end() || error != 0) return 0;
  entry->found = true;
  entry->kind = it->second.kind;
  entry->size = it->second.content.size();
  entry->last_write = it->second.last_write;
  return 0;
}

os::ErrorNumber FakeEnv::Open(Op op, const std::string& path, os::File* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (os::ErrorNumber error = FaultFor(op, path)) return error;
  auto it = files.find(path);
  bool saving = op == Op::kCreateForSaving;
  if (saving) {
    if (it != files.end() && it->second.kind != os::EntryKind::kRegularFile) return kDenied;
  } else {
    if (it == files.end()) return kNotFound;
    if (it->second.kind == os::EntryKind::kDirectory) return kDenied;
    if (it->second.kind == os::EntryKind::kOther) {
      // Opening a FIFO or a device could hang the run: never done.
      std::fprintf(stderr, "FakeEnv: opened a special file: %s\n", path.c_str());
      std::abort();
    }
  }
  std::intptr_t handle = next_handle_++;
  open_[handle] = OpenFile{path, 0, saving, ""};
  ++open_files;
  if (saving) {
    std::string temporary = path + ".tmp" + std::to_string(handle);
    temporaries_[temporary] = "";
    *file = os::File(this, handle, temporary, path);
  } else {
    *file = os::File(this, handle);
  }
  return 0;
}

os::ErrorNumber FakeEnv::OpenForLoading(const std::string& path, os::File* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Log("OpenForLoading", path);
  return Open(Op::kOpenForLoading, path, file);
}

os::ErrorNumber FakeEnv::OpenForMeasuring(const std::string& path, os::File* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Log("OpenForMeasuring", path);
  return Open(Op::kOpenForMeasuring, path, file);
}

os::ErrorNumber FakeEnv::CreateForSaving(const std::string& path, os::File* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Log("CreateForSaving", path);
  return Open(Op::kCreateForSaving, path, file);
}

os::ErrorNumber FakeEnv::CommitSaved(os::File* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string path = file->Replaces();
  std::string saved = open_.at(file->Native()).saved;
  Log("CommitSaved", path);
  if (os::ErrorNumber error = FaultFor(Op::kCommitSaved, path)) {
    file->Close();
    return error;
  }
  std::string temporary;
  os::ErrorNumber error = CloseForCommit(file, &temporary);
  temporaries_.erase(temporary);
  if (error != 0) return error;
  files[path].content = std::move(saved);
  return 0;
}

os::ErrorNumber FakeEnv::QueryFile(const os::File& file, os::FileStatus* status) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string& path = open_.at(file.Native()).path;
  if (os::ErrorNumber error = FaultFor(Op::kQueryFile, path)) return error;
  *status = os::FileStatus{files[path].content.size(), true};
  return 0;
}

os::ErrorNumber FakeEnv::Read(const os::File& file, char* buffer, std::size_t count,
                              std::size_t* delivered) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile& open = open_.at(file.Native());
  Log("Read", open.path);
  *delivered = 0;
  if (os::ErrorNumber error = FaultFor(Op::kRead, open.path)) return error;
  const std::string& content = files[open.path].content;
  std::size_t n = std::min(count, content.size() - std::min(open.position, content.size()));
  if (n != 0) std::memcpy(buffer, content.data() + open.position, n);
  open.position += n;
  *delivered = n;
  return 0;
}

os::ErrorNumber FakeEnv::Write(const os::File& file, const char* data, std::size_t count,
                               std::size_t* written) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile& open = open_.at(file.Native());
  Log("Write", open.path);
  *written = 0;
  if (os::ErrorNumber error = FaultFor(Op::kWrite, open.path)) return error;
  (open.saving ? open.saved : files[open.path].content).append(data, count);
  *written = count;
  return 0;
}

os::ErrorNumber FakeEnv::CloseFile(std::intptr_t native) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = open_.find(native);
  if (it == open_.end()) return 9;  // closing twice is a fault of the caller
  std::string path = it->second.path;
  open_.erase(it);
  --open_files;
  return FaultFor(Op::kClose, path);
}

void FakeEnv::RemoveTemporary(const std::string& temporary) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  temporaries_.erase(temporary);
}

os::ErrorNumber FakeEnv::OpenStandardOutput(bool* is_terminal) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!stdout_open) return kBadHandle;
  *is_terminal = terminal;
  return 0;
}

os::ErrorNumber FakeEnv::WriteStandardOutput(const char* data, std::size_t count,
                                             std::size_t* written) {
  ++stdout_writes;
  if (!stdout_open) return kBadHandle;
  std::size_t room = stdout_capacity_ - std::min(stdout_capacity_, standard_output.size());
  *written = std::min(room, count);
  standard_output.append(data, *written);
  return *written == count ? 0 : kDiskFull;
}

bool FakeEnv::KeysEqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

os::CodeLocation FakeEnv::LocateCode(const void* address) {
  return os::CodeLocation{"quendral", reinterpret_cast<std::uintptr_t>(address) & 0xFFFFF};
}

os::ErrorCause FakeEnv::ClassifyError(os::ErrorNumber error) {
  switch (error) {
    case kNotFound:
      return os::ErrorCause::kFileNotFound;
    case kBadPath:
      return os::ErrorCause::kInvalidFilename;
    case kTooMany:
      return os::ErrorCause::kTooManyOpenFiles;
    case kDenied:
      return os::ErrorCause::kAccessDenied;
    default:
      return os::ErrorCause::kOther;
  }
}

ScopedFakeEnv::ScopedFakeEnv() : previous_(os::SetEnv(&env_)) {
  Settings() = RunSettings();
  Console().Reset();
  SetDateLocale(DateLocale());
}

ScopedFakeEnv::~ScopedFakeEnv() {
  Console().Reset();
  Settings() = RunSettings();
  SetDateLocale(DateLocale());
  os::SetEnv(previous_);
}

}  // namespace quendral::testing
