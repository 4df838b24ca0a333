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
#include "os/windows/files.h"
#include "os/windows/io.h"
#include "os/windows/stops.h"

namespace quendral::os {

namespace {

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
  if (!handle.valid()) return EntryOf(false, WIN32_FILE_ATTRIBUTE_DATA{}, entry);
  BY_HANDLE_FILE_INFORMATION info;
  FileStamp stamp;
  if (ErrorNumber error = StampOfHandle(handle.get(), &stamp, &info)) return error;
  entry->found = true;
  entry->kind = KindOf(info.dwFileAttributes);
  entry->last_write = LocalDate(info.ftLastWriteTime);
  entry->SetStamp(stamp);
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

// `path` as UTF-16: from the code page, or from UTF-8 from `folder_name_at`
// where the name is one that ListFiles gave.
std::wstring WidePath(const std::string& path, std::size_t folder_name_at) {
  return folder_name_at == kNoFolderName ? Widen(path, CP_ACP) : WidenListed(path, folder_name_at);
}

// CheckAccess for kWrite.
ErrorNumber CheckWritable(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)) {
    return ERROR_ACCESS_DENIED;
  }
  // Opened for writing with all sharing and closed again: proof that the
  // user may write it, whoever reads it now (the replace waits for them).
  ScopedHandle probe(OpenShared(path, GENERIC_WRITE));
  if (!probe.valid() && ::GetLastError() != ERROR_SHARING_VIOLATION) return LastError();
  return 0;
}

class WindowsEnv final : public Env {
 public:
  ErrorNumber LookUp(const std::string& path, std::size_t folder_name_at, Ask ask,
                     EntryInfo* entry) override {
    if (ask == Ask::kWhichFile) return IdentifiedEntry(WidePath(path, folder_name_at), entry);
    // GetFileAttributesEx takes the path literally: no wildcard expansion.
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool found = folder_name_at == kNoFolderName
                           ? ::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0
                           : ::GetFileAttributesExW(WidenListed(path, folder_name_at).c_str(),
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

  ErrorNumber CheckAccess(const std::string& path, Access access,
                          std::size_t folder_name_at) override {
    if (access == Access::kWrite) return CheckWritable(path);
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    return OpenedAndClosed(folder_name_at == kNoFolderName
                               ? ::CreateFileA(path.c_str(), GENERIC_READ, kShare, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                               : ::CreateFileW(WidenListed(path, folder_name_at).c_str(),
                                               GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  ErrorNumber ListFiles(const std::string& folder, ListedLinks links,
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
      // Whose a link is goes unchecked here: only "all" gives links.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && links != ListedLinks::kAll) continue;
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
  // folder's name compare.
  std::string NameKey(std::string_view name, bool from_folder) override {
    return KeyOf(Widen(name, from_folder ? CP_UTF8 : CP_ACP));
  }

  ErrorNumber DigestFile(const std::string& path, std::size_t folder_name_at, Sha256* digest,
                         FileStamp* opened, FileStamp* read) override {
    ScopedHandle handle(::CreateFileW(WidePath(path, folder_name_at).c_str(), GENERIC_READ,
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
    return os::StatFile(path, status);
  }
  ErrorNumber OpenFile(const std::string& path, OpenMode mode, bool,
                       std::unique_ptr<File>* file) override {
    return os::OpenFile(path, mode, file);
  }
  ErrorNumber RenameFile(const std::string& from, const std::string& to) override {
    return os::RenameFile(from, to);
  }
  ErrorNumber RemoveFile(const std::string& path) override { return os::RemoveFile(path); }
  // A folder cannot be flushed here; MoveFileEx writes through instead.
  void SyncFolder(const std::string&) override {}
  ErrorNumber TakeTurn(const std::string& name, double wait_seconds,
                       std::unique_ptr<Held>* turn) override {
    return os::TakeTurn(name, wait_seconds, turn);
  }
  std::unique_ptr<HeldStops> DeferStops() override { return os::DeferStops(); }
  RunIdentity Identity() override {
    char host[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = sizeof host;
    return RunIdentity{
        ::GetComputerNameA(host, &length) ? std::string(host, length) : std::string(),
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

  void Sleep(double seconds) override { ::Sleep(static_cast<DWORD>(seconds * 1000)); }

  double Seconds(Clock clock) override {
    FILETIME created, exited, kernel, user;
    switch (clock) {
      case Clock::kProcess:
        if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
        return SecondsOf(kernel) + SecondsOf(user);
      case Clock::kThread:
        if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
        return SecondsOf(kernel) + SecondsOf(user);
      case Clock::kUtc:
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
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
      case ERROR_LOCK_VIOLATION:
      // ReplaceFile's, where a reader holds the file it replaces.
      case ERROR_UNABLE_TO_REMOVE_REPLACED:
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        return ErrorCause::kInUse;
      case ERROR_CANT_RESOLVE_FILENAME:
        return ErrorCause::kLink;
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
