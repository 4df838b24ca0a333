// Splitting a path into its folder and its last name, by this platform's
// separators: "/" on POSIX; "\", "/" and a drive's ":" on Windows.
#ifndef QUENDRAL_OS_PATH_H_
#define QUENDRAL_OS_PATH_H_

#include <string>
#include <string_view>

#include "os/os.h"

namespace quendral::os {

inline constexpr std::string_view kPathSeparators = kPathSeparator == '/' ? "/" : "\\/:";

// The folder that holds `path`'s last name: "." when the path names none,
// the root itself for a name at the root.
inline std::string FolderOf(std::string_view path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  if (cut == std::string_view::npos) return ".";
  if (cut == 0 || path[cut] == ':') return std::string(path.substr(0, cut + 1));
  return std::string(path.substr(0, cut));
}

// `path` up to its last name: its folder with the separator after it, or
// nothing for a bare name, so that the folder's part and a name join as
// they stand.
inline std::string_view FolderPartOf(std::string_view path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

// The last name of `path`.
inline std::string_view BaseNameOf(std::string_view path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The folder that a path names explicitly: FolderOf, or "" for a bare name.
inline std::string NamedFolderOf(std::string_view path) {
  return path.find_last_of(kPathSeparators) == std::string_view::npos ? "" : FolderOf(path);
}

// `folder`, the separator and `name` into `path` (a thread's own, so that
// joining allocates nothing once it is large enough); the path itself.
inline const std::string& JoinPath(std::string_view folder, std::string_view name,
                                   std::string& path) {
  path.assign(folder);
  path += kPathSeparator;
  path.append(name);
  return path;
}

// Where an install puts the guide and the manual page, for the program in
// `program_folder`: beside the program on Windows (the zip's README.txt,
// no manual page), under the prefix whose bin/ holds it elsewhere. Empty
// where the folder says nothing of an install.
struct InstalledDocs {
  std::string guide;
  std::string manual;
};
inline InstalledDocs InstalledDocsOf(const std::string& program_folder) {
  if (program_folder.empty()) return {};
  if (kPathSeparator == '\\') return {program_folder + "\\README.txt", ""};
  if (BaseNameOf(program_folder) != "bin") return {};
  const std::string prefix = FolderOf(program_folder);
  const std::string root = prefix == "/" ? "" : prefix;
  return {root + "/share/doc/quendral/README", root + "/share/man/man1/quendral.1.gz"};
}

}  // namespace quendral::os

#endif  // QUENDRAL_OS_PATH_H_
