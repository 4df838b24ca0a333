// The calls that publishing a file is made of, on Windows (publish/ holds
// the policy over them): files made, named, locked, replaced and removed,
// and the turns of runs on one file.
#include "os/windows/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/path.h"
#include "os/windows/io.h"

namespace quendral::os {

namespace {

// What the file system knows of the entry at `path` (a folder too).
bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  ScopedHandle handle(OpenShared(path, 0, FILE_FLAG_BACKUP_SEMANTICS));
  return handle.valid() && ::GetFileInformationByHandle(handle.get(), info) != 0;
}

// Wine's ReplaceFile takes neither bare file names nor "/" between
// folders (it fails, and the page is not replaced): every name gets its
// folder, and "\\" between them.
std::string ForReplaceFile(const std::string& path) {
  std::string native = path.find_first_of("\\/:") == std::string::npos ? ".\\" + path : path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

// A file's key for its turn: its full path, whatever its case.
std::string TurnKey(const std::string& file) {
  char full[MAX_PATH * 2];
  DWORD length = ::GetFullPathNameA(file.c_str(), sizeof full, full, nullptr);
  std::string path = length > 0 && length < sizeof full ? std::string(full, length) : file;
  ::CharUpperBuffA(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

// A turn (Env::TakeTurn): a named mutex of the session, which the system
// hands on when its holder ends, however it ends.
class Turn final : public Held {
 public:
  explicit Turn(HANDLE mutex) : mutex_(mutex) {}
  ~Turn() override { ::ReleaseMutex(mutex_.get()); }

 private:
  ScopedHandle mutex_;
};

// The names of ReplaceFile's own temporary files ("rfXXXX.tmp", Wine's) in
// the folder of `file`.
std::vector<std::string> ReplaceLeftovers(const std::string& file) {
  const std::string folder(FolderPartOf(file));
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((folder + "rf*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(folder + found.cFileName);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return names;
}

// A reader that holds `file` open without delete sharing blocks its
// replacing until it lets go. Asked before each replace: a ReplaceFile that
// fails on such a reader can leave a file of its own behind.
bool ReaderHolds(const std::string& file) {
  ScopedHandle held(OpenShared(file, DELETE));
  return !held.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// ReplaceFile keeps the old file's ACL and attributes; a new file is moved.
bool PutInPlace(const std::string& from, const std::string& to, bool existed) {
  if (existed && ::ReplaceFileA(ForReplaceFile(to).c_str(), ForReplaceFile(from).c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return true;
  }
  if (existed && ::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Where a lock is taken: far beyond any end, so that it keeps nobody from
// the bytes; Windows locks forbid what they cover.
constexpr DWORD kLockHigh = 0x7FFFFFFF;

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  ErrorNumber Append(std::string_view data) override {
    std::size_t written = 0;
    return WriteAll(handle_.get(), data.data(), data.size(), &written);
  }

  ErrorNumber Truncate() override {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN)) return LastError();
    return ::SetEndOfFile(handle_.get()) ? 0 : LastError();
  }

  ErrorNumber Sync() override { return ::FlushFileBuffers(handle_.get()) ? 0 : LastError(); }

  // Through its name once it is closed.
  ErrorNumber ReadAll(const ByteSink& sink) override {
    ScopedHandle reopened(handle_.valid() ? INVALID_HANDLE_VALUE : OpenShared(path_, GENERIC_READ));
    HANDLE from = handle_.valid() ? handle_.get() : reopened.get();
    LARGE_INTEGER start{};
    if (from == INVALID_HANDLE_VALUE || !::SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) {
      return LastError();
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
      DWORD done = 0;
      if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr)) {
        return LastError();
      }
      if (done == 0) return 0;
      if (ErrorNumber error = sink(std::string_view(buffer.data(), done))) return error;
    }
  }

  // The lock goes with the handle: a run takes the file's turn before it
  // closes one that others must not take for abandoned.
  ErrorNumber Close() override { return handle_.Close(); }

  ErrorNumber Lock(bool wait) override {
    OVERLAPPED at{};
    at.OffsetHigh = kLockHigh;
    const DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return ::LockFileEx(handle_.get(), how, 0, 1, 0, &at) ? 0 : LastError();
  }

  bool IsAt(const std::string& path) override {
    BY_HANDLE_FILE_INFORMATION held, named;
    return ::GetFileInformationByHandle(handle_.get(), &held) && Identify(path, &named) &&
           held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
  }

  ErrorNumber LinkAt(const std::string& path) override {
    return ::CreateHardLinkA(path.c_str(), path_.c_str(), nullptr) ? 0 : LastError();
  }

  // ReplaceFile keeps the old file's ACL and attributes itself
  // (FileStatus::replace_keeps_metadata): nothing to copy.
  ErrorNumber CopyMetadataFrom(const std::string&) override { return 0; }

  // Who may write it is its ACL's, which the folder gives: not read here.
  ErrorNumber Owner(Ownership* ownership) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle_.get(), &info)) return LastError();
    ownership->regular = ::GetFileType(handle_.get()) == FILE_TYPE_DISK &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ownership->own = true;
    ownership->others_may_write = false;
    ownership->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 0;
  }

 private:
  ScopedHandle handle_;
  const std::string path_;
};

}  // namespace

ErrorNumber StatFile(const std::string& path, FileStatus* status) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  FileStatus found;
  found.final_name = path;
  found.exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!found.exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return LastError();
  // Making a link takes a privilege here, and whose it is goes unchecked:
  // a link or junction at the path is not followed, and the run refuses it.
  if (found.exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    found.untrusted_link = path;
  } else if (found.exists) {
    found.kind = KindOf(attributes);
    BY_HANDLE_FILE_INFORMATION info;
    found.several_names = Identify(path, &info) && info.nNumberOfLinks > 1;
  }
  // The ANSI calls take paths shorter than MAX_PATH.
  found.longest_path = MAX_PATH - 1;
  found.replace_keeps_metadata = true;
  found.turn_key = TurnKey(path);
  *status = std::move(found);
  return 0;
}

ErrorNumber OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  if (mode == OpenMode::kUnnamed) return ERROR_NOT_SUPPORTED;
  if (mode == OpenMode::kOwnToRead) {
    HANDLE own = OpenShared(path, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
    if (own == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(own, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(own);
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    *file = std::make_unique<WindowsFile>(own, path);
    return 0;
  }
  // A new file shares deletion alone, so that a stop can remove it while
  // it is open, and no other process opens it meanwhile.
  HANDLE handle =
      mode == OpenMode::kCreateNew
          ? ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
          : OpenShared(path, mode == OpenMode::kExisting ? GENERIC_WRITE : GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = std::make_unique<WindowsFile>(handle, path);
  return 0;
}

ErrorNumber RenameFile(const std::string& from, const std::string& to) {
  const bool existed = ::GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (existed && ReaderHolds(to)) return ERROR_SHARING_VIOLATION;
  const std::vector<std::string> before = ReplaceLeftovers(to);
  if (PutInPlace(from, to, existed)) return 0;
  const DWORD error = ::GetLastError();
  // What a failed ReplaceFile left beside the file goes.
  for (const std::string& name : ReplaceLeftovers(to)) {
    if (std::find(before.begin(), before.end(), name) == before.end()) {
      ::DeleteFileA(name.c_str());
    }
  }
  // A replace that a reader's open stands in the way of says so by its own
  // errors, which ClassifyError calls in use, or as a denied access, which
  // here is the reader's too (the folder was writable for the new file).
  return error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : static_cast<ErrorNumber>(error);
}

ErrorNumber RemoveFile(const std::string& path) {
  return ::DeleteFileA(path.c_str()) ? 0 : LastError();
}

ErrorNumber TakeTurn(const std::string& name, double wait_seconds, std::unique_ptr<Held>* turn) {
  ScopedHandle mutex(::CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str()));
  if (!mutex.valid()) return LastError();
  switch (::WaitForSingleObject(mutex.get(), static_cast<DWORD>(wait_seconds * 1000))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended: the turn is this run's
      *turn = std::make_unique<Turn>(mutex.release());
      return 0;
    case WAIT_TIMEOUT:
      return ERROR_SHARING_VIOLATION;  // held by another all the while: in use
    default:
      return LastError();
  }
}

}  // namespace quendral::os
