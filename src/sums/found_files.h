// The files a page shows as found, in page order, recorded as their rows
// are made where the run publishes their checksums: each record is the
// name, a NUL, whether the name is one the folder gave (the unlisted
// files), and the file's stamp where the lookup told it.
#ifndef QUENDRAL_SUMS_FOUND_FILES_H_
#define QUENDRAL_SUMS_FOUND_FILES_H_

#include <cstring>
#include <string>
#include <string_view>

#include "os/os.h"

namespace quendral {

struct FoundFile {
  std::string_view name;
  bool from_folder = false;
  os::FileStamp stamp;  // not identified() where the lookup did not tell
};

inline void AppendFoundFile(std::string& records, const FoundFile& file) {
  records.append(file.name);
  records.push_back('\0');
  records.push_back(file.from_folder ? 'F' : 'E');
  records.append(reinterpret_cast<const char*>(&file.stamp), sizeof file.stamp);
}

// The record that begins at `at` of `records`; in `*next`, where the one
// after it begins.
inline FoundFile FoundFileAt(std::string_view records, std::size_t at,
                             std::size_t* next = nullptr) {
  FoundFile file;
  file.name = std::string_view(records.data() + at);  // up to its NUL
  const std::size_t flag = at + file.name.size() + 1;
  file.from_folder = records[flag] == 'F';
  std::memcpy(&file.stamp, records.data() + flag + 1, sizeof file.stamp);
  if (next != nullptr) *next = flag + 1 + sizeof file.stamp;
  return file;
}

// Where the stamp of the record at `at` lies, to be brought up to date in
// place.
inline std::size_t StampOffset(std::string_view records, std::size_t at) {
  return at + std::string_view(records.data() + at).size() + 2;
}

// `each(at, file)` for every record of `records`, in order: where it
// begins, and what it holds.
template <typename Each>
void ForEachFoundFile(std::string_view records, Each each) {
  for (std::size_t at = 0, next = 0; at < records.size(); at = next) {
    each(at, FoundFileAt(records, at, &next));
  }
}

}  // namespace quendral

#endif  // QUENDRAL_SUMS_FOUND_FILES_H_
