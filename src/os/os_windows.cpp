// The Env of Windows, on the ANSI (system code page) API throughout, so that
// every path and text stays the bytes it was.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <clocale>

#include "os/command_line.h"
#include "os/os.h"

namespace quendral::os {

namespace {

// The largest piece handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = 1u << 30;

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.Native()); }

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

std::string BaseName(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

class WindowsEnv final : public Env {
 public:
  ErrorNumber Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   File* file) {
    HANDLE handle = ::CreateFileA(path.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<ErrorNumber>(::GetLastError());
    *file = File(this, reinterpret_cast<std::intptr_t>(handle));
    return 0;
  }

  ErrorNumber LookUp(const std::string& path, EntryInfo* entry) override {
    // GetFileAttributesEx takes the path literally: no wildcard expansion.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
      DWORD error = ::GetLastError();
      if (!MeansNoEntry(error)) return static_cast<ErrorNumber>(error);
      *entry = EntryInfo();
      return 0;
    }
    entry->found = true;
    entry->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory
                  : (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)  ? EntryKind::kOther
                                                                     : EntryKind::kRegularFile;
    entry->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry->last_write = LocalDate(data.ftLastWriteTime);
    return 0;
  }

  ErrorNumber OpenForLoading(const std::string& path, File* file) override {
    return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, file);
  }

  ErrorNumber OpenForMeasuring(const std::string& path, File* file) override {
    return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, file);
  }

  ErrorNumber CreateForSaving(const std::string& path, File* file) override {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        return ERROR_ACCESS_DENIED;
      }
      // Opening it for writing, unshared, proves that it may be replaced: a
      // read-only page or one that another process holds open fails here.
      File probe;
      if (ErrorNumber error = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING, &probe)) return error;
    }
    for (int attempt = 0;; ++attempt) {
      std::string temporary = path + ".quendral-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(attempt) + ".tmp";
      HANDLE handle = ::CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        *file = File(this, reinterpret_cast<std::intptr_t>(handle), temporary, path);
        return 0;
      }
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS || attempt == 100) return static_cast<ErrorNumber>(error);
    }
  }

  ErrorNumber CommitSaved(File* file) override {
    if (file->Temporary().empty()) return file->Close();
    // The bytes reach the disk before the name does.
    if (!::FlushFileBuffers(Handle(*file))) {
      ErrorNumber error = static_cast<ErrorNumber>(::GetLastError());
      file->Close();
      return error;
    }
    std::string target = file->Replaces();
    std::string temporary;
    if (ErrorNumber closing = CloseForCommit(file, &temporary)) {
      ::DeleteFileA(temporary.c_str());
      return closing;
    }
    if (!::MoveFileExA(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ErrorNumber error = static_cast<ErrorNumber>(::GetLastError());
      ::DeleteFileA(temporary.c_str());
      return error;
    }
    return 0;
  }

  void ReserveRoom(const File&, std::uint64_t) override {
    // NTFS allocates as it writes well enough; nothing to gain here.
  }

  ErrorNumber QueryFile(const File& file, FileStatus* status) override {
    if (::GetFileType(Handle(file)) != FILE_TYPE_DISK) {
      *status = FileStatus{0, false};
      return 0;
    }
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(Handle(file), &value)) return static_cast<ErrorNumber>(::GetLastError());
    *status = FileStatus{static_cast<std::uint64_t>(value.QuadPart), true};
    return 0;
  }

  ErrorNumber Read(const File& file, char* buffer, std::size_t count,
                   std::size_t* delivered) override {
    *delivered = 0;
    while (*delivered < count) {
      DWORD chunk =
          static_cast<DWORD>(count - *delivered < kMaxTransfer ? count - *delivered : kMaxTransfer);
      DWORD done = 0;
      if (!::ReadFile(Handle(file), buffer + *delivered, chunk, &done, nullptr)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) break;  // the writer closed its end
        return static_cast<ErrorNumber>(error);
      }
      if (done == 0) break;
      *delivered += done;
    }
    return 0;
  }

  ErrorNumber Write(const File& file, const char* data, std::size_t count,
                    std::size_t* written) override {
    return WriteAll(Handle(file), data, count, written);
  }

  ErrorNumber OpenStandardOutput(bool* is_terminal) override {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    *is_terminal = ::GetFileType(output) == FILE_TYPE_CHAR;
    return 0;
  }

  ErrorNumber WriteStandardOutput(const char* data, std::size_t count,
                                  std::size_t* written) override {
    *written = 0;
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    return WriteAll(output, data, count, written);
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
    location.module_file_name = BaseName(std::string(name, length));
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
      case ERROR_SHARING_VIOLATION:
        return ErrorCause::kAccessDenied;
      default:
        return ErrorCause::kOther;
    }
  }

 protected:
  ErrorNumber CloseFile(std::intptr_t native) override {
    return ::CloseHandle(reinterpret_cast<HANDLE>(native))
               ? 0
               : static_cast<ErrorNumber>(::GetLastError());
  }

  void RemoveTemporary(const std::string& temporary) override { ::DeleteFileA(temporary.c_str()); }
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
