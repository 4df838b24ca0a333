#include "folder/shown_files.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace quendral {

namespace {

// Whether two shown files are one: an entry and another entry that the
// system takes for the same name. A folder gives each name once, and none
// that an entry names.
bool SameFile(os::Env& env, const ShownFile& a, const ShownFile& b) {
  if (a.from != ShownFrom::kEntry || b.from != ShownFrom::kEntry) return false;
  return a.name == b.name || env.NameKey(a.name, false) == env.NameKey(b.name, false);
}

}  // namespace

void KeepNewest(os::Env& env, ShownFiles& files, std::size_t count) {
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return files[a].stamp.last_write_ns > files[b].stamp.last_write_ns;
  });
  std::vector<char> kept(files.size(), 0);
  std::size_t taken = 0;
  // One file named twice has one time: only files of the same time are
  // compared.
  for (std::size_t at = 0, run = 0; at < order.size() && taken < count; ++at) {
    const ShownFile& file = files[order[at]];
    if (files[order[run]].stamp.last_write_ns != file.stamp.last_write_ns) run = at;
    bool again = false;
    for (std::size_t before = run; before < at && !again; ++before) {
      again = kept[order[before]] != 0 && SameFile(env, files[order[before]], file);
    }
    if (again) continue;
    kept[order[at]] = 1;
    ++taken;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (kept[i] != 0) files[out++] = files[i];
  }
  files.resize(out);
}

void DropOlderThanNewest(os::Env& env, ShownFiles& files, std::size_t count) {
  // Four times over: a drop every 3 * count files, each sorting 4 * count.
  constexpr std::size_t kSlack = 4;
  if (files.size() / kSlack < count) return;
  KeepNewest(env, files, count);
}

}  // namespace quendral
