/*
 * Builds and recognises the hidden names that temporary files take beside a target. The
 * constructor fixes the parts a run's names share and the room the folder leaves; Slot and Own
 * differ only in the suffix they hand to Name. IsOurs takes the same layout apart, so a change to
 * one side must be matched in the other.
 */
#include "publish/temporary_names.h"

#include <algorithm>

#include "os/path.h"

namespace quendral {

namespace {

constexpr std::string_view kMark = ".quendral-";
constexpr std::size_t kRandom = 6;
constexpr char kRandomDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The machine's name as it goes into a temporary name: letters, digits and
// dots, at most 32 of them.
std::string HostTag(std::string_view host) {
  // A '-' becomes '_' ("my-pc" gives "my_pc"), so the first '-' after the tag ends it when IsOurs
  // parses a name.
  std::string kept;
  for (char c : host.substr(0, 32)) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    kept += plain ? c : '_';
  }
  return kept.empty() ? std::string("host") : kept;
}

bool AllOf(std::string_view text, std::string_view digits) {
  return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

}  // namespace

TemporaryNames::TemporaryNames(const std::string& target, const os::FileStatus& status,
                               const os::RunIdentity& run)
    : folder_part_(os::FolderPartOf(target)),
      base_(os::BaseNameOf(target)),
      host_(HostTag(run.host)),
      process_(run.process),
      room_(status.longest_name) {
  // The folder's part counts against the path limit, so a deep folder can leave less room than the
  // longest name.
  if (status.longest_path > folder_part_.size()) {
    room_ = std::min(room_, status.longest_path - folder_part_.size());
  }
}

std::string TemporaryNames::Name(const std::string& suffix) const {
  const std::size_t fixed = 1 + kMark.size() + host_.size() + suffix.size();
  // With room 255, host "box" and suffix "-s0", fixed is 17 and up to 238 bytes of NAME stay. One
  // is kept even without room, as IsOurs requires it.
  const std::size_t keep = room_ > fixed ? room_ - fixed : 1;
  std::string name = folder_part_;
  name.push_back('.');
  name.append(base_, 0, keep);
  name.append(kMark);
  name.append(host_);
  name.append(suffix);
  return name;
}

std::string TemporaryNames::Slot(int slot) const {
  std::string suffix = "-s";
  suffix.append(std::to_string(slot));
  return Name(suffix);
}

std::string TemporaryNames::Own(unsigned long long random) const {
  std::string suffix = "-";
  suffix.append(std::to_string(process_));
  suffix.push_back('-');
  // Lowest digit first, filled up with zeros: 37 gives "110000".
  for (std::size_t i = 0; i < kRandom; ++i, random /= 36)
    suffix.push_back(kRandomDigits[random % 36]);
  return Name(suffix);
}

bool TemporaryNames::IsOurs(std::string_view name) const {
  // The last mark, since the file's own name may contain one too.
  const std::size_t mark = name.rfind(kMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
  // NAME may have been cut: a beginning of the file's name.
  if (std::string_view(base_).substr(0, mark - 1) != name.substr(1, mark - 1)) return false;
  std::string_view owner = name.substr(mark + kMark.size());
  // The 2 covers the '-' and at least one byte after it, so owner[0] below exists.
  if (owner.size() < host_.size() + 2 || owner.substr(0, host_.size()) != host_ ||
      owner[host_.size()] != '-') {
    return false;
  }
  owner.remove_prefix(host_.size() + 1);
  if (owner[0] == 's') return AllOf(owner.substr(1), "0123456789");
  const std::size_t dash = owner.find('-');
  return dash != std::string_view::npos && AllOf(owner.substr(0, dash), "0123456789") &&
         owner.size() - dash - 1 == kRandom &&
         AllOf(owner.substr(dash + 1), std::string_view(kRandomDigits, 36));
}

// Named temporaries begin with ".": hidden, as the folder shows them.
bool IsPublishingTemporary(std::string_view name) {
  return !name.empty() && name[0] == '.' && name.find(kMark) != std::string_view::npos;
}

}  // namespace quendral
