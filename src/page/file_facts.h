// FileFacts: whether a listed file is there, and its date and size labels.
#ifndef QUENDRAL_PAGE_FILE_FACTS_H_
#define QUENDRAL_PAGE_FILE_FACTS_H_

#include <array>
#include <cstdint>
#include <string>

#include "os/os.h"

namespace quendral {

struct FileFactsResult {
  bool Exists = false;
  std::string DateLabel;  // empty unless Exists
  std::string SizeLabel;  // empty unless Exists
  os::FileStamp stamp;    // as the lookup told it, where it did
  bool regular = false;   // a regular file, not a FIFO, a socket or a device
};

// The locale values of date labels, fallbacks applied.
struct DateLocale {
  std::string separator = "/";
  std::array<std::string, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
};

// Applies the fallbacks: a separator of one byte is used, an empty one means
// none, any other (or none given) is "/"; a month without a name keeps the
// built-in one.
DateLocale MakeDateLocale(const os::RawLocale& raw);

// "d/mmm/yyyy" with the locale's separator and month names.
std::string FormatDateLabel(const DateLocale& locale, const os::CalendarDate& date);

// The lookup that FileFacts makes, and its proof that a present regular
// file may be read: the entry, which names a present file when
// os::IsExistingFile says so. Raises as FileFacts does.
os::EntryInfo LookUpListedFile(os::Env& env, const std::string& path);

// Looks the file up through `env`; for a present file makes the date label
// (in `locale`) and the size label. One lookup gives existence, type, size
// and date; a regular file is then opened and closed, proof that it may be
// read, while FIFOs, sockets and devices are never opened. Safe on any
// thread. Raises EInOutError when the lookup fails, or a present file
// cannot be opened or closed.
FileFactsResult FileFacts(os::Env& env, const DateLocale& locale, const std::string& path);

// "N bytes" below 10000, "N div 1024" KB below 10000000, else MB.
std::string FormatSizeLabel(std::uint64_t size);

}  // namespace quendral

#endif  // QUENDRAL_PAGE_FILE_FACTS_H_
