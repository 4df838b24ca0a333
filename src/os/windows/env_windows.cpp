// The Env of Windows, on the ANSI (system code page) API for every path the
// filespec gives, so that it stays the bytes it was; the folder's own names
// are read with the wide calls, so that every name it holds is listed, and
// handed on in UTF-8.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/file_reader.h"
#include "os/mutex.h"
#include "os/os.h"
#include "os/path.h"
#include "os/windows/command_line.h"

namespace quendral::os {

namespace {

// A file handle owned by its scope, as leveldb's ScopedHandle: closed when
// the scope ends, unless Close() did so first and told how it went.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // 0, or the close's error; the handle is gone either way.
  ErrorNumber Close() {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || ::CloseHandle(handle)) return 0;
    return static_cast<ErrorNumber>(::GetLastError());
  }

 private:
  HANDLE handle_;
};

// A thread with a stack of kThreadStack, waited for when destroyed.
// _beginthreadex rather than CreateThread: the C runtime prepares the thread.
class WindowsThread : public Thread {
 public:
  explicit WindowsThread(std::function<void()> work) : work_(std::move(work)) {}
  ~WindowsThread() override {
    if (handle_ == nullptr) return;
    ::WaitForSingleObject(handle_, INFINITE);
    ::CloseHandle(handle_);
  }
  WindowsThread(const WindowsThread&) = delete;
  WindowsThread& operator=(const WindowsThread&) = delete;

  ErrorNumber Start() {
    std::uintptr_t handle =
        ::_beginthreadex(nullptr, static_cast<unsigned>(kThreadStack), &WindowsThread::Run, this,
                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
      DWORD error = ::GetLastError();
      return error != 0 ? static_cast<ErrorNumber>(error) : ERROR_NOT_ENOUGH_MEMORY;
    }
    handle_ = reinterpret_cast<HANDLE>(handle);
    return 0;
  }

 private:
  static unsigned __stdcall Run(void* self) {
    static_cast<WindowsThread*>(self)->work_();
    return 0;
  }

  std::function<void()> work_;
  HANDLE handle_ = nullptr;
};

// A FILETIME span in seconds (it counts 100 ns ticks).
double SecondsOf(const FILETIME& time) {
  return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                             time.dwLowDateTime) *
         1e-7;
}

// The largest piece handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = 1u << 30;

// Reads from `handle` until `count` bytes came or the file ended (for a
// pipe: its writer closed its end).
ErrorNumber ReadFrom(std::intptr_t handle, char* buffer, std::size_t count,
                     std::size_t* delivered) {
  *delivered = 0;
  while (*delivered < count) {
    DWORD chunk =
        static_cast<DWORD>(count - *delivered < kMaxTransfer ? count - *delivered : kMaxTransfer);
    DWORD done = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle), buffer + *delivered, chunk, &done, nullptr)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // the writer closed its end
      return static_cast<ErrorNumber>(error);
    }
    if (done == 0) break;
    *delivered += done;
  }
  return 0;
}

ErrorNumber WriteAll(HANDLE handle, const char* data, std::size_t count, std::size_t* written) {
  *written = 0;
  while (*written < count) {
    DWORD chunk =
        static_cast<DWORD>(count - *written < kMaxTransfer ? count - *written : kMaxTransfer);
    DWORD done = 0;
    if (!::WriteFile(handle, data + *written, chunk, &done, nullptr)) {
      return static_cast<ErrorNumber>(::GetLastError());
    }
    if (done == 0) return ERROR_WRITE_FAULT;
    *written += done;
  }
  return 0;
}

// Takes the last-write time to the local calendar date. The offset is the
// one in force at the file's own time (SystemTimeToTzSpecificLocalTime), not
// the one of today (FileTimeToLocalFileTime), so that a date never moves
// with the season in which the page is made, as on POSIX systems.
CalendarDate LocalDate(const FILETIME& time) {
  SYSTEMTIME utc, local;
  if (!::FileTimeToSystemTime(&time, &utc)) return CalendarDate{1601, 1, 1};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  return CalendarDate{local.wYear, local.wMonth, local.wDay};
}

std::optional<std::string> LocaleText(LCTYPE type) {
  char buffer[128];
  int length = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer);
  if (length <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length - 1));
}

// Errors of a lookup that mean "no such entry": a wildcard or other invalid
// character makes an invalid name, which names nothing either.
bool MeansNoEntry(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE;
}

// Wine's ReplaceFile takes neither bare file names nor "/" between
// folders (it fails, and the page is not replaced): every name gets its
// folder, and "\\" between them.
std::string ForReplaceFile(const std::string& path) {
  std::string native = path.find_first_of("\\/:") == std::string::npos ? ".\\" + path : path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

// Errors of a replace that a reader holding the page open causes; they pass
// once it lets go.
bool ReaderInTheWay(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// The turn of a file (Env::TakeTurn): a named mutex derived from the
// file's full path, which the system hands on when its holder ends,
// however it ends. Without one the run goes on alone.
class FileTurn final : public Held {
 public:
  explicit FileTurn(const std::string& file) {
    char full[MAX_PATH * 2];
    DWORD length = ::GetFullPathNameA(file.c_str(), sizeof full, full, nullptr);
    std::string path = length > 0 && length < sizeof full ? std::string(full, length) : file;
    ::CharUpperBuffA(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "Local\\quendral-page-%016llx",
                  static_cast<unsigned long long>(hash));
    mutex_ = ::CreateMutexA(nullptr, FALSE, name);
    if (mutex_ == nullptr) return;
    DWORD waited = ::WaitForSingleObject(mutex_, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      ::CloseHandle(mutex_);
      mutex_ = nullptr;
    }
  }
  ~FileTurn() override {
    if (mutex_ == nullptr) return;
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  FileTurn(const FileTurn&) = delete;
  FileTurn& operator=(const FileTurn&) = delete;

 private:
  HANDLE mutex_ = nullptr;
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
  ScopedHandle held(::CreateFileA(file.c_str(), DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// The files that a stop removes (Ctrl-C, Ctrl-Break, the console's
// closing). A stop waits at `gate` while a run defers stops (DeferStops).
struct StopCleanup {
  StopCleanup() { ::SetConsoleCtrlHandler(&StopCleanup::OnStop, TRUE); }
  static BOOL WINAPI OnStop(DWORD event);

  Mutex gate;
  Mutex lock;
  std::vector<std::string> removed GUARDED_BY(lock);
};

StopCleanup& Cleanup() {
  static StopCleanup cleanup;
  return cleanup;
}

BOOL WINAPI StopCleanup::OnStop(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    StopCleanup& cleanup = Cleanup();
    MutexLock gate(&cleanup.gate);
    MutexLock lock(&cleanup.lock);
    for (const std::string& path : cleanup.removed) ::DeleteFileA(path.c_str());
    cleanup.removed.clear();
  }
  return FALSE;  // the run then ends as the event asks
}

// While held, a stop waits at the gate.
class StopsDeferred final : public HeldStops {
 public:
  StopsDeferred() : gate_(&Cleanup().gate) {}

  void RemoveOnStop(const std::string& path, bool removed) override {
    StopCleanup& cleanup = Cleanup();
    MutexLock lock(&cleanup.lock);
    auto& paths = cleanup.removed;
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    if (removed) paths.push_back(path);
  }

 private:
  MutexLock gate_;
};

ErrorNumber LastError() { return static_cast<ErrorNumber>(::GetLastError()); }

bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info);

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
    ScopedHandle reopened(
        handle_.valid() ? INVALID_HANDLE_VALUE
                        : ::CreateFileA(path_.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_.valid() && !reopened.valid()) return LastError();
    HANDLE from = handle_.valid() ? handle_.get() : reopened.get();
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return LastError();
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

  // ReplaceFile keeps the old file's ACL and attributes itself.
  ErrorNumber CopyMetadataFrom(const std::string&) override { return 0; }

 private:
  ScopedHandle handle_;
  const std::string path_;
};

// `text` in the code page `code_page`, as UTF-16.
std::wstring Widen(std::string_view text, UINT code_page) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int count = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), count);
  return wide;
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int count =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}

// A path of a listed file: the folder's part in the ANSI code page, the
// name's in UTF-8.
std::wstring WidenListed(const std::string& path, std::size_t name_at) {
  const std::string_view whole(path);
  return Widen(whole.substr(0, name_at), CP_ACP) + Widen(whole.substr(name_at), CP_UTF8);
}

// The name key of `wide`: upper-cased as the file system compares names.
std::string KeyOf(std::wstring wide) {
  if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return ToUtf8(wide);
}

EntryKind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory
         : (attributes & FILE_ATTRIBUTE_DEVICE)  ? EntryKind::kOther
                                                 : EntryKind::kRegularFile;
}

// What a lookup of GetFileAttributesEx gave (`found`), or its failure.
ErrorNumber EntryOf(bool found, const WIN32_FILE_ATTRIBUTE_DATA& data, EntryInfo* entry) {
  if (!found) {
    DWORD error = ::GetLastError();
    if (!MeansNoEntry(error)) return static_cast<ErrorNumber>(error);
    *entry = EntryInfo();
    return 0;
  }
  entry->found = true;
  entry->kind = KindOf(data.dwFileAttributes);
  entry->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  entry->last_write = LocalDate(data.ftLastWriteTime);
  // 100-nanosecond ticks since 1601.
  const auto ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
  entry->last_write_ns = (ticks - 116444736000000000) * 100;
  return 0;
}

// A readability check's answer: the open's error, else the close's.
ErrorNumber OpenedAndClosed(HANDLE opened) {
  ScopedHandle handle(opened);
  if (!handle.valid()) return static_cast<ErrorNumber>(::GetLastError());
  return handle.Close();
}

// What the file system knows of the entry at `path` (a folder too).
bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  ScopedHandle handle(::CreateFileA(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid() && ::GetFileInformationByHandle(handle.get(), info) != 0;
}

// 100-nanosecond ticks since 1601 as nanoseconds since 1970.
std::int64_t UnixNanoseconds(std::int64_t ticks) { return (ticks - 116444736000000000) * 100; }

// The stamp of an open file: its identity by volume and file index; `info`
// keeps the rest.
ErrorNumber StampOfHandle(HANDLE handle, FileStamp* stamp, BY_HANDLE_FILE_INFORMATION* info) {
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return static_cast<ErrorNumber>(::GetLastError());
  }
  stamp->size = (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  stamp->last_write_ns = UnixNanoseconds(basic.LastWriteTime.QuadPart);
  stamp->change_ns = UnixNanoseconds(basic.ChangeTime.QuadPart);
  stamp->device = info->dwVolumeSerialNumber;
  stamp->inode = (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow;
  return 0;
}

// A lookup through a handle, which tells which file it is; backup
// semantics open a folder too.
ErrorNumber IdentifiedEntry(const std::wstring& path, EntryInfo* entry) {
  ScopedHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!handle.valid()) return EntryOf(false, data, entry);
  BY_HANDLE_FILE_INFORMATION info;
  FileStamp stamp;
  if (ErrorNumber error = StampOfHandle(handle.get(), &stamp, &info)) return error;
  data.dwFileAttributes = info.dwFileAttributes;
  data.ftLastWriteTime = info.ftLastWriteTime;
  data.nFileSizeHigh = info.nFileSizeHigh;
  data.nFileSizeLow = info.nFileSizeLow;
  EntryOf(true, data, entry);
  entry->last_write_ns = stamp.last_write_ns;
  entry->change_ns = stamp.change_ns;
  entry->device = stamp.device;
  entry->inode = stamp.inode;
  return 0;
}

// The CNG's SHA-256 of what `read` gives, block by block, until it gives 0
// bytes; its error ends it.
ErrorNumber HashBlocks(const std::function<ErrorNumber(std::vector<unsigned char>&, DWORD*)>& read,
                       Sha256* digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return ERROR_NOT_SUPPORTED;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  ErrorNumber error = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0
                          ? 0
                          : ERROR_NOT_SUPPORTED;
  thread_local std::vector<unsigned char> buffer(std::size_t{1} << 20);
  while (error == 0) {
    DWORD done = 0;
    error = read(buffer, &done);
    if (error != 0 || done == 0) break;
    if (::BCryptHashData(hash, buffer.data(), done, 0) != 0) error = ERROR_INVALID_DATA;
  }
  if (error == 0 && ::BCryptFinishHash(hash, digest->data(), 32, 0) != 0) {
    error = ERROR_INVALID_DATA;
  }
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  return error;
}

// `path` as UTF-16: from the code page, or from UTF-8 from `listed_at`
// where the name is one that ListFiles gave.
std::wstring WidePath(const std::string& path, std::size_t listed_at) {
  return listed_at == kNotListed ? Widen(path, CP_ACP) : WidenListed(path, listed_at);
}

class WindowsEnv final : public Env {
 public:
  ErrorNumber LookUp(const std::string& path, std::size_t listed_at, Ask ask,
                     EntryInfo* entry) override {
    if (ask == Ask::kIdentity) return IdentifiedEntry(WidePath(path, listed_at), entry);
    // GetFileAttributesEx takes the path literally: no wildcard expansion.
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool found = listed_at == kNotListed
                           ? ::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0
                           : ::GetFileAttributesExW(WidenListed(path, listed_at).c_str(),
                                                    GetFileExInfoStandard, &data) != 0;
    return EntryOf(found, data, entry);
  }

  ErrorNumber ReadWholeFile(const std::string& path, ByteBuffer* text) override {
    ScopedHandle handle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return static_cast<ErrorNumber>(::GetLastError());
    ErrorNumber error = 0;
    LARGE_INTEGER size{};
    bool regular = ::GetFileType(handle.get()) == FILE_TYPE_DISK;
    if (regular && !::GetFileSizeEx(handle.get(), &size)) {
      error = static_cast<ErrorNumber>(::GetLastError());
    } else {
      // One reader: a handle opened for synchronous reads does one read at a
      // time, so pieces on several threads would only queue.
      FileReader reader;
      reader.handle = reinterpret_cast<std::intptr_t>(handle.get());
      reader.read = ReadFrom;
      error = FillBuffer(*text, regular, static_cast<std::uint64_t>(size.QuadPart), reader);
    }
    return error;
  }

  ErrorNumber CheckAccess(const std::string& path, Access access, std::size_t listed_at) override {
    if (access == Access::kWrite) return CheckWritable(path);
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    return OpenedAndClosed(listed_at == kNotListed
                               ? ::CreateFileA(path.c_str(), GENERIC_READ, kShare, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                               : ::CreateFileW(WidenListed(path, listed_at).c_str(), GENERIC_READ,
                                               kShare, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  ErrorNumber ListFiles(const std::string& folder,
                        const std::function<void(std::string_view names)>& batch) override {
    const std::wstring inside =
        Widen(FolderPartOf(folder).size() == folder.size() ? folder : folder + "\\", CP_ACP);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW((inside + L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return static_cast<ErrorNumber>(::GetLastError());
    // Handed over in batches, so that the files of one are measured while
    // the next is read.
    constexpr std::size_t kBatch = std::size_t{1} << 20;
    std::string names;
    do {
      DWORD attributes = found.dwFileAttributes;
      if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_HIDDEN |
                        FILE_ATTRIBUTE_SYSTEM)) {
        continue;
      }
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link counts as what it leads to.
        DWORD target = ::GetFileAttributesW((inside + found.cFileName).c_str());
        if (target == INVALID_FILE_ATTRIBUTES || (target & FILE_ATTRIBUTE_DIRECTORY)) continue;
      }
      names.append(ToUtf8(found.cFileName));
      names.push_back('\0');
      if (names.size() >= kBatch) {
        batch(names);
        names.clear();
      }
    } while (::FindNextFileW(search, &found));
    DWORD error = ::GetLastError();
    ::FindClose(search);
    if (!names.empty()) batch(names);
    return error == ERROR_NO_MORE_FILES ? 0 : static_cast<ErrorNumber>(error);
  }

  // Keys in UTF-8, so that an entry's name in the ANSI code page and a
  // listed name compare.
  std::string NameKey(std::string_view name, bool listed) override {
    return KeyOf(Widen(name, listed ? CP_UTF8 : CP_ACP));
  }

  ErrorNumber DigestFile(const std::string& path, std::size_t listed_at, Sha256* digest,
                         FileStamp* opened, FileStamp* read) override {
    ScopedHandle handle(::CreateFileW(WidePath(path, listed_at).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (ErrorNumber error = StampOfHandle(handle.get(), opened, &info)) return error;
    const ErrorNumber error = HashBlocks(
        [&](std::vector<unsigned char>& buffer, DWORD* done) {
          return ::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), done,
                            nullptr)
                     ? 0
                     : LastError();
        },
        digest);
    if (error != 0) return error;
    return StampOfHandle(handle.get(), read, &info);
  }

  ErrorNumber StatFile(const std::string& path, FileStatus* status) override {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    FileStatus found;
    found.final_name = path;
    found.exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!found.exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return LastError();
    if (found.exists) {
      found.kind = KindOf(attributes);
      BY_HANDLE_FILE_INFORMATION info;
      found.several_names = Identify(path, &info) && info.nNumberOfLinks > 1;
    }
    // The ANSI calls take paths shorter than MAX_PATH.
    found.longest_name = 255;
    found.longest_path = MAX_PATH - 1;
    *status = std::move(found);
    return 0;
  }

  static ErrorNumber CheckWritable(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)) {
      return ERROR_ACCESS_DENIED;
    }
    // Opened for writing with all sharing and closed again: proof that the
    // user may write it, whoever reads it now (the replace waits for them).
    ScopedHandle probe(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid() && ::GetLastError() != ERROR_SHARING_VIOLATION) return LastError();
    return 0;
  }

  ErrorNumber OpenFile(const std::string& path, OpenMode mode, bool,
                       std::unique_ptr<File>* file) override {
    constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    switch (mode) {
      case OpenMode::kCreateNew:
        // Delete sharing alone, so that a stop can remove it while it is
        // open, and no other process opens it meanwhile.
        handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        break;
      case OpenMode::kUnnamed:
        return ERROR_NOT_SUPPORTED;
      case OpenMode::kExisting:
        handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, kAllSharing, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        break;
      case OpenMode::kOther:
        handle = ::CreateFileA(path.c_str(), GENERIC_READ, kAllSharing, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        break;
    }
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    *file = std::make_unique<WindowsFile>(handle, path);
    return 0;
  }

  ErrorNumber RenameFile(const std::string& from, const std::string& to) override {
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
    return ReaderInTheWay(error) ? ERROR_SHARING_VIOLATION : static_cast<ErrorNumber>(error);
  }

  ErrorNumber RemoveFile(const std::string& path) override {
    return ::DeleteFileA(path.c_str()) ? 0 : LastError();
  }

  // A folder cannot be flushed here; MoveFileEx writes through instead.
  void SyncFolder(const std::string&) override {}

  std::unique_ptr<Held> TakeTurn(const std::string& path) override {
    return std::make_unique<FileTurn>(path);
  }

  std::unique_ptr<HeldStops> DeferStops() override { return std::make_unique<StopsDeferred>(); }

  RunIdentity Identity() override {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = sizeof name;
    return RunIdentity{
        ::GetComputerNameA(name, &length) ? std::string(name, length) : std::string(),
        ::GetCurrentProcessId()};
  }

  ErrorNumber OpenStandardOutput(bool* is_terminal) override {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    *is_terminal = ::GetFileType(output) == FILE_TYPE_CHAR;
    return 0;
  }

  ErrorNumber WriteStandard(Stream stream, const char* data, std::size_t count,
                            std::size_t* written) override {
    *written = 0;
    HANDLE output = ::GetStdHandle(stream == Stream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    return WriteAll(output, data, count, written);
  }

  std::string CurrentFolder() override {
    char folder[MAX_PATH + 1];
    DWORD length = ::GetCurrentDirectoryA(sizeof folder, folder);
    return length > 0 && length <= MAX_PATH ? std::string(folder, length) : std::string();
  }

  std::string DescribeError(ErrorNumber error) override {
    char* text = nullptr;
    DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string described =
        length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    if (text != nullptr) ::LocalFree(text);
    while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                  described.back() == '.' || described.back() == ' ')) {
      described.pop_back();
    }
    return described;
  }

  RawLocale ReadLocale() override {
    RawLocale locale;
    locale.date_separator = LocaleText(LOCALE_SDATE);
    for (int i = 0; i < 12; ++i) {
      locale.month_abbreviations[i] =
          LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i)).value_or("");
    }
    return locale;
  }

  bool KeysEqualIgnoringCase(std::string_view a, std::string_view b) override {
    return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                            static_cast<int>(a.size()), b.data(),
                            static_cast<int>(b.size())) == CSTR_EQUAL;
  }

  unsigned ProcessorCount() override {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) {
      return 1;
    }
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }

  double Seconds(Clock clock) override {
    FILETIME created, exited, kernel, user;
    switch (clock) {
      case Clock::kProcess:
        if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
        return SecondsOf(kernel) + SecondsOf(user);
      case Clock::kThread:
        if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
        return SecondsOf(kernel) + SecondsOf(user);
      default:
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
  }

  // No measuring thread needs anything of its own here.
  ErrorNumber StartThread(std::function<void()> work, ThreadUse,
                          std::unique_ptr<Thread>* thread) override {
    auto started = std::make_unique<WindowsThread>(std::move(work));
    if (ErrorNumber error = started->Start()) return error;
    *thread = std::move(started);
    return 0;
  }

  std::vector<std::string> CommandLineWords() override {
    // Never the C runtime's argv: its backslash rules differ.
    const char* text = ::GetCommandLineA();
    return SplitCommandLine(text != nullptr ? text : "");
  }

  CodeLocation LocateCode(const void* address) override {
    CodeLocation location;
    HMODULE module = nullptr;
    if (address == nullptr ||
        !::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module)) {
      module = ::GetModuleHandleA(nullptr);
    } else {
      location.offset =
          reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
    }
    char name[MAX_PATH + 1];
    DWORD length = ::GetModuleFileNameA(module, name, MAX_PATH);
    location.module_file = std::string(name, length);
    return location;
  }

  ErrorCause ClassifyError(ErrorNumber error) override {
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
        return ErrorCause::kFileNotFound;
      case ERROR_PATH_NOT_FOUND:
        return ErrorCause::kInvalidFilename;
      case ERROR_TOO_MANY_OPEN_FILES:
        return ErrorCause::kTooManyOpenFiles;
      case ERROR_ACCESS_DENIED:
        return ErrorCause::kAccessDenied;
      case ERROR_SHARING_VIOLATION:
        return ErrorCause::kInUse;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return ErrorCause::kExists;
      case ERROR_NOT_SUPPORTED:
        return ErrorCause::kNotSupported;
      case ERROR_WRITE_PROTECT:
      case ERROR_NOT_SAME_DEVICE:
        return ErrorCause::kCannotReplace;
      default:
        return ErrorCause::kOther;
    }
  }
};

}  // namespace

Env& PlatformEnv() {
  static WindowsEnv env;
  return env;
}

void InitProcess(int, char**) {
  // The arguments come from GetCommandLineA; the locale from the user's
  // regional settings, read through GetLocaleInfoA. Handles of the program's
  // own files are never the standard ones, so nothing is reserved here.
  std::setlocale(LC_ALL, "");
}

}  // namespace quendral::os
