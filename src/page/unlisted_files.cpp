#include "page/unlisted_files.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "os/path.h"

namespace quendral {

namespace {

// An entry "./NAME" names the file NAME of the folder, as the path it
// makes does.
std::string_view WithoutDotFolder(std::string_view name) {
  if (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == os::kPathSeparator)) {
    return name.substr(2);
  }
  return name;
}

// The names, as the file system compares them, that the folder's listing
// leaves out besides hidden ones: every entry's, and the run's own files
// where they lie in the folder.
std::vector<std::string> NamesLeftOut(os::Env& env, const RunSettings& settings,
                                      const std::vector<SectionPieces>& sections) {
  std::vector<std::string> keys;
  for (const SectionPieces& section : sections) {
    ForEachEntryName(section, [&](std::string_view name) {
      keys.push_back(env.NameKey(WithoutDotFolder(name)));
    });
  }
  for (const std::string* own : {&settings.PageName, &settings.FileSpecName, &settings.TemplateName}) {
    if (!own->empty() && env.SameEntry(os::FolderOf(*own), settings.TargetDir)) {
      keys.push_back(env.NameKey(os::BaseNameOf(*own)));
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

void FindUnlistedFiles(os::Env& env, const RunSettings& settings,
                       const std::vector<SectionPieces>& sections, UnlistedFiles* found) {
  if (os::ErrorNumber error = env.ListFiles(settings.TargetDir, &found->listing)) {
    Diagnose(env, "cannot list target folder \"" + settings.TargetDir +
                      "\" for its unlisted files: " + env.DescribeError(error) +
                      "; none are added");
    found->listing.clear();
    return;
  }
  const std::vector<std::string> left_out = NamesLeftOut(env, settings, sections);
  std::vector<std::string_view> names;
  const char* at = found->listing.data();
  const char* const end = at + found->listing.size();
  while (at < end) {
    const std::string_view name(at, std::strlen(at));
    at += name.size() + 1;
    if (name.empty() || name[0] == '.' || os::IsPublishingTemporary(name)) continue;
    if (!left_out.empty() && std::binary_search(left_out.begin(), left_out.end(), env.NameKey(name))) {
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  found->added = CutNames(std::move(names));
}

}  // namespace quendral
