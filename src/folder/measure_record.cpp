#include "folder/measure_record.h"

#include "folder/file_failures.h"
#include "os/path.h"

namespace quendral {

namespace {

// A file changed a moment ago ("unlisted_min_age") may still be on its way,
// written under its own name (scp, sftp, a web form): it waits for a later
// run. Its change time tells where the system keeps one, since an upload
// may set its last write time (scp -p) but not that.
bool StillOnItsWay(const UnlistedRequest& request, const os::EntryInfo& entry) {
  if (request.settled_before_ns == 0) return false;
  const std::int64_t changed = entry.change_ns != 0 ? entry.change_ns : entry.last_write_ns;
  return changed > request.settled_before_ns;
}

}  // namespace

const std::string& PathOf(const UnlistedRequest& request, const char* name, std::string& path) {
  return os::JoinPath(request.folder, name, path);
}

void LookUpRecord(os::Env& env, const UnlistedRequest& request, UnlistedRecord& record,
                  std::string& path, std::int64_t* last_write) {
  PathOf(request, record.name(), path);
  os::EntryInfo entry;
  if (os::ErrorNumber error =
          env.LookUp(path, request.folder.size() + 1, os::Ask::kFacts, &entry)) {
    RaiseLookUpFailure(env, path, error);
  }
  if (!os::IsExistingFile(entry) || StillOnItsWay(request, entry)) {
    record.state = Measured::kGone;
    return;
  }
  record.SetFacts(entry);
  if (last_write != nullptr) *last_write = entry.last_write_ns;
  // A FIFO, a socket or a device is never opened, as for a listed file.
  if (entry.kind == os::EntryKind::kRegularFile) record.state = Measured::kLookedUp;
}

void ProveRecordReadable(os::Env& env, const UnlistedRequest& request, UnlistedRecord& record,
                         std::string& path) {
  // Whoever uploads may leave a file that this run may not open, or delete
  // it meanwhile: neither stops the page.
  PathOf(request, record.name(), path);
  const os::ErrorNumber error = env.CheckAccess(path, os::Access::kRead, request.folder.size() + 1);
  if (error == 0) {
    record.state = Measured::kPresent;
    return;
  }
  switch (env.ClassifyError(error)) {
    case os::ErrorCause::kFileNotFound:
      record.state = Measured::kGone;
      return;
    case os::ErrorCause::kTooManyOpenFiles:
      RaiseOpenFailure(env, path, error);
    default:
      record.SetUnreadable(error);
  }
}

void MeasureRecord(os::Env& env, const UnlistedRequest& request, UnlistedRecord& record,
                   std::string& path) {
  LookUpRecord(env, request, record, path, nullptr);
  if (record.state == Measured::kLookedUp) ProveRecordReadable(env, request, record, path);
}

}  // namespace quendral
