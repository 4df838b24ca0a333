#include "page/unlisted_files.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "os/path.h"
#include "page/file_facts.h"

namespace quendral {

namespace {

// A record: what measuring found, the size, the date, then the name.
enum class Measured : char { kNotYet, kPresent, kMissing, kFailed };
constexpr std::size_t kSizeAt = 1;
constexpr std::size_t kYearAt = kSizeAt + sizeof(std::uint64_t);
constexpr std::size_t kMonthAt = kYearAt + sizeof(std::int32_t);
constexpr std::size_t kDayAt = kMonthAt + 1;
constexpr std::size_t kNameAt = kDayAt + 1;

const char* NameOf(const char* record) { return record + kNameAt; }
Measured StateOf(const char* record) { return static_cast<Measured>(record[0]); }

void WriteFacts(char* record, const os::EntryInfo& entry) {
  record[0] =
      static_cast<char>(os::IsExistingFile(entry) ? Measured::kPresent : Measured::kMissing);
  const std::int32_t year = entry.last_write.year;
  std::memcpy(record + kSizeAt, &entry.size, sizeof entry.size);
  std::memcpy(record + kYearAt, &year, sizeof year);
  record[kMonthAt] = static_cast<char>(entry.last_write.month);
  record[kDayAt] = static_cast<char>(entry.last_write.day);
}

void ReadFacts(const char* record, std::uint64_t* size, os::CalendarDate* date) {
  std::int32_t year = 0;
  std::memcpy(size, record + kSizeAt, sizeof *size);
  std::memcpy(&year, record + kYearAt, sizeof year);
  *date = os::CalendarDate{year, record[kMonthAt], record[kDayAt]};
}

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
  for (const std::string* own :
       {&settings.PageName, &settings.FileSpecName, &settings.TemplateName}) {
    if (!own->empty() && env.SameEntry(os::FolderOf(*own), settings.TargetDir)) {
      keys.push_back(env.NameKey(os::BaseNameOf(*own)));
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Eight bytes of `name` from `from` as a number that orders as the bytes do;
// a name that ends first is padded with zeros, below every byte of a name.
std::uint64_t KeyOf(const char* name, std::size_t from) {
  std::uint64_t key = 0;
  std::size_t i = 0;
  for (; i < 8 && name[from + i] != '\0'; ++i) {
    key = (key << 8) | static_cast<unsigned char>(name[from + i]);
  }
  return i == 0 ? 0 : key << (8 * (8 - i));  // a shift of 64 would be no shift at all
}

}  // namespace

// The listing as it goes: each batch becomes a block of records, measured on
// the workers while the folder's next batch is read.
class UnlistedFiles::Listing {
 public:
  Listing(UnlistedFiles& files, os::Env& env, const RunSettings& settings,
          std::vector<std::string> left_out, RowsAhead& ahead)
      : files_(files),
        env_(env),
        settings_(settings),
        left_out_(std::move(left_out)),
        ahead_(ahead) {}

  // Takes a batch of the listing: the batch before is finished first.
  void Add(std::string_view names) {
    Finish();
    std::string& block = files_.records_.emplace_back();
    block.reserve(names.size() + (names.size() / 8 + 1) * kNameAt);
    std::vector<std::size_t> piece_ends;  // offsets: the block may still move as it grows
    // A few files on a slow file system are measured a piece each.
    const std::size_t piece_bytes = PieceBytesFor(names.size());
    for (std::size_t at = 0; at < names.size();) {
      const std::string_view name(names.data() + at);
      at += name.size() + 1;
      if (!Kept(name)) continue;
      block.append(kNameAt, static_cast<char>(Measured::kNotYet));
      block.append(name);
      block.push_back('\0');
      Share(name);
      ++count_;
      const std::size_t piece_start = piece_ends.empty() ? 0 : piece_ends.back();
      if (block.size() - piece_start >= piece_bytes) piece_ends.push_back(block.size());
    }
    if (block.size() > (piece_ends.empty() ? 0 : piece_ends.back()))
      piece_ends.push_back(block.size());
    pieces_.clear();
    for (std::size_t i = 0; i < piece_ends.size(); ++i) {
      const std::size_t start = i == 0 ? 0 : piece_ends[i - 1];
      pieces_.push_back(std::string_view(block).substr(start, piece_ends[i] - start));
    }
    if (pieces_.empty()) return;
    measuring_.emplace(
        ahead_, pieces_.size(), std::vector<std::size_t>{},
        LocalGroup(block.size(), pieces_.size()), block.size() >= kParallelFrom,
        [this](std::size_t first, std::size_t end, RowsAhead::Rows&, std::string& path) {
          for (std::size_t piece = first; piece < end; ++piece) Measure(pieces_[piece], path);
        });
  }

  // Waits until the last batch is measured.
  void Finish() {
    if (!measuring_) return;
    while (!measuring_->Done()) {
      RowsAhead::Rows& rows = measuring_->Take();
      if (rows.failure) std::rethrow_exception(rows.failure);  // no memory, say
    }
    measuring_.reset();
  }

  std::size_t count() const { return count_; }
  // The bytes every kept name begins with.
  std::size_t common_prefix() const { return common_prefix_; }

 private:
  bool Kept(std::string_view name) const {
    if (name.empty() || name[0] == '.' || os::IsPublishingTemporary(name)) return false;
    return left_out_.empty() ||
           !std::binary_search(left_out_.begin(), left_out_.end(), env_.NameKey(name));
  }

  void Share(std::string_view name) {
    if (count_ == 0) {
      first_.assign(name);  // the batch's bytes do not outlive it
      common_prefix_ = name.size();
      return;
    }
    std::size_t i = 0;
    while (i < common_prefix_ && i < name.size() && name[i] == first_[i]) ++i;
    common_prefix_ = i;
  }

  // Measures the files of the records in `piece`, on any thread.
  void Measure(std::string_view piece, std::string& path) {
    char* record = const_cast<char*>(piece.data());
    char* const end = record + piece.size();
    while (record < end) {
      const char* name = NameOf(record);
      path.assign(settings_.TargetDir);
      path += os::kPathSeparator;
      path.append(name);
      try {
        WriteFacts(record, LookUpListedFile(env_, path));
      } catch (...) {
        record[0] = static_cast<char>(Measured::kFailed);
        MutexLock lock(&files_.mutex_);
        files_.failures_[record] = std::current_exception();
      }
      record = const_cast<char*>(name) + std::strlen(name) + 1;
    }
  }

  UnlistedFiles& files_;
  os::Env& env_;
  const RunSettings& settings_;
  const std::vector<std::string> left_out_;
  RowsAhead& ahead_;
  std::size_t count_ = 0;
  std::string first_;
  std::size_t common_prefix_ = 0;
  std::vector<std::string_view> pieces_;         // of the block being measured
  std::optional<RowsAhead::Section> measuring_;  // last: its end waits for the workers
};

void UnlistedFiles::Find(os::Env& env, const RunSettings& settings,
                         const std::vector<SectionPieces>& sections, RowsAhead& ahead) {
  Listing listing(*this, env, settings, NamesLeftOut(env, settings, sections), ahead);
  const os::ErrorNumber error =
      env.ListFiles(settings.TargetDir, [&](std::string_view names) { listing.Add(names); });
  listing.Finish();
  if (error != 0) {
    Diagnose(env, "cannot list target folder \"" + settings.TargetDir +
                      "\" for its unlisted files: " + env.DescribeError(error) +
                      "; none are added");
    records_.clear();
    MutexLock lock(&mutex_);
    failures_.clear();
    return;
  }
  Sort(listing.common_prefix(), listing.count());
}

void UnlistedFiles::Sort(std::size_t common_prefix, std::size_t count) {
  sorted_.reserve(count);
  for (const std::string& block : records_) {
    for (const char* record = block.data(); record < block.data() + block.size();) {
      sorted_.push_back(SortedFile{0, record});
      record = NameOf(record) + std::strlen(NameOf(record)) + 1;
    }
  }
  SortFrom(sorted_.begin(), sorted_.end(), common_prefix);
  std::size_t piece_bytes = 0;
  for (std::size_t i = 0; i < sorted_.size(); ++i) {
    const std::size_t line = std::strlen(NameOf(sorted_[i].record)) + 2;  // an entry and CR LF
    bytes_ += line;
    piece_bytes += line;
    if (piece_bytes >= kPieceBytes || i + 1 == sorted_.size()) {
      piece_ends_.push_back(i + 1);
      piece_bytes = 0;
    }
  }
}

void UnlistedFiles::SortFrom(std::vector<SortedFile>::iterator first,
                             std::vector<SortedFile>::iterator last, std::size_t depth) {
  // By eight bytes of the names at a time, from `depth` on, which all of
  // them share before: most comparisons touch no name. Files whose eight
  // bytes are the same are sorted by the next eight, unless their names
  // ended there, which would make them the same name.
  for (auto file = first; file != last; ++file) file->key = KeyOf(NameOf(file->record), depth);
  std::sort(first, last, [](const SortedFile& a, const SortedFile& b) { return a.key < b.key; });
  while (first != last) {
    auto same = std::find_if(first, last, [&](const SortedFile& f) { return f.key != first->key; });
    if (same - first > 1 && (first->key & 0xFF) != 0) SortFrom(first, same, depth + 8);
    first = same;
  }
}

void UnlistedFiles::Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows) const {
  const std::size_t first = piece == 0 ? 0 : piece_ends_[piece - 1];
  for (std::size_t i = first; i < piece_ends_[piece]; ++i) {
    const char* record = sorted_[i].record;
    const std::string_view name(NameOf(record));
    switch (StateOf(record)) {
      case Measured::kPresent: {
        std::uint64_t size = 0;
        os::CalendarDate date;
        ReadFacts(record, &size, &date);
        ++rows.found;
        WriteFileRow(rows.page, inputs.settings.ServerDir, name, DateLabel(inputs.dates, date), "",
                     SizeLabelFor(size));
        std::string link = LinkDiagnostic(name);
        if (!link.empty()) rows.diagnostics.push_back(std::move(link));
        break;
      }
      case Measured::kMissing:
        rows.console.push_back("OI! This file doesn't exist - " + std::string(name));
        break;
      default: {
        MutexLock lock(&mutex_);
        rows.failure = failures_.at(record);
        return;
      }
    }
  }
}

}  // namespace quendral
