#include "page/file_facts.h"

#include <charconv>
#include <utility>

#include "base/errors.h"
#include "folder/file_failures.h"

namespace quendral {

namespace {

void AppendNumber(std::string& text, std::uint64_t value, int min_digits = 1) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = min_digits - static_cast<int>(end - digits); pad > 0; --pad) text += '0';
  text.append(digits, end);
}

// Opens the file read-only and closes it again: proof that it may be read.
void ProveReadable(os::Env& env, const std::string& path) {
  if (os::ErrorNumber error = env.CheckAccess(path, os::Access::kRead, os::kNoFolderName))
    RaiseOpenFailure(env, path, error);
}

}  // namespace

DateLocale MakeDateLocale(const os::RawLocale& raw) {
  DateLocale locale;
  if (raw.date_separator.has_value() && raw.date_separator->size() <= 1) {
    locale.separator = *raw.date_separator;
  }
  for (std::size_t i = 0; i < 12; ++i) {
    if (!raw.month_abbreviations[i].empty()) locale.months[i] = raw.month_abbreviations[i];
  }
  return locale;
}

std::string FormatDateLabel(const DateLocale& locale, const os::CalendarDate& date) {
  std::string label;  // short enough to need no memory of its own
  AppendNumber(label, static_cast<std::uint64_t>(date.day));
  label += locale.separator;
  int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
  label += locale.months[static_cast<std::size_t>(month - 1)];
  label += locale.separator;
  AppendNumber(label, static_cast<std::uint64_t>(date.year < 0 ? 0 : date.year), 4);
  return label;
}

std::string FormatSizeLabel(std::uint64_t size) {
  std::string label;
  if (size < 10000) {
    AppendNumber(label, size);
    label += " bytes";
  } else if (size < 10000000) {
    AppendNumber(label, size / 1024);
    label += "KB";
  } else {
    AppendNumber(label, size / 1048576);
    label += "MB";
  }
  return label;
}

os::EntryInfo LookUpListedFile(os::Env& env, const std::string& path) {
  // A lookup that fails, say in a folder that may not be searched, is no
  // missing file: the run ends with its cause.
  os::EntryInfo entry;
  if (os::ErrorNumber error = env.LookUp(path, os::kNoFolderName, os::Ask::kFacts, &entry))
    RaiseLookUpFailure(env, path, error);
  // A FIFO, a socket or a device is never opened: an open could block or
  // act on the device. Its row shows the size the lookup gave.
  if (os::IsExistingFile(entry) && entry.kind == os::EntryKind::kRegularFile) {
    ProveReadable(env, path);
  }
  return entry;
}

FileFactsResult FileFacts(os::Env& env, const DateLocale& locale, const std::string& path) {
  const os::EntryInfo entry = LookUpListedFile(env, path);
  FileFactsResult facts;
  facts.Exists = os::IsExistingFile(entry);
  if (!facts.Exists) return facts;
  facts.DateLabel = FormatDateLabel(locale, entry.last_write);
  facts.SizeLabel = FormatSizeLabel(entry.size);
  facts.stamp = entry.stamp();
  facts.regular = entry.kind == os::EntryKind::kRegularFile;
  return facts;
}

}  // namespace quendral
