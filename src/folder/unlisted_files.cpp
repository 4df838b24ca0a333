#include "folder/unlisted_files.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "base/console.h"
#include "folder/measure_record.h"
#include "folder/name_order.h"

// The folder engine's orders, its pieces, and its files as their rows are
// made.

namespace quendral {

namespace {

// Records fetched ahead of the one whose row is made.
constexpr std::size_t kFetchAhead = 8;

void Prefetch(const UnlistedRecord* record) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(record);
  __builtin_prefetch(record->name() + 32);  // a long name's next line
#else
  (void)record;
#endif
}

// Sorts [first, last) by their keys (times turned, newest first), the
// files of one time by `ties`: many, where a file system keeps coarse times
// and the files came in at once.
void SortByTime(SortedFile* first, SortedFile* last, SortFiles ties, std::size_t common) {
  std::sort(first, last, [](const SortedFile& x, const SortedFile& y) { return x.key < y.key; });
  for (SortedFile* same = first; same != last;) {
    SortedFile* next =
        std::find_if(same, last, [&](const SortedFile& f) { return f.key != same->key; });
    if (next - same > 1) ties(same, next, common);
    same = next;
  }
}

}  // namespace

void UnlistedFiles::Sort(const std::vector<std::span<char>>& blocks, std::size_t common_prefix,
                         std::size_t count, std::size_t bytes, const AgedBlocks& by_age,
                         PieceWorkers* workers) {
  bytes_ = bytes;
  if (request_.Sectioned()) {
    SortSections(blocks, by_age, common_prefix);
    return;
  }
  const OrderRow& order = RowOf(request_.order);
  if (order.by_time) {
    MergeByAge(blocks, by_age, common_prefix, *workers);
    return;
  }
  std::vector<SortedFile> sorted;
  sorted.reserve(count);
  for (std::span<char> block : blocks) {
    const char* end = block.data() + block.size();
    for (UnlistedRecord* record = RecordAt(block.data()); reinterpret_cast<char*>(record) < end;
         record = record->next()) {
      sorted.push_back(SortedFile{0, record});
    }
  }
  order.sort(sorted.data(), sorted.data() + sorted.size(), common_prefix);
  // The keys are of no more use: the rows are made beside half the memory.
  records_in_order_.reset(new UnlistedRecord*[sorted.size()]);
  files_in_order_ = sorted.size();
  for (std::size_t i = 0; i < sorted.size(); ++i) records_in_order_[i] = sorted[i].record;
}

void UnlistedFiles::MergeByAge(const std::vector<std::span<char>>& blocks, const AgedBlocks& by_age,
                               std::size_t common_prefix, PieceWorkers& workers) {
  // The blocks, each sorted by its times, are merged a stretch of times at a
  // time, each stretch on a worker into its place in the order: no time is
  // split between stretches, and the files of one time, from every block,
  // are sorted by the order's ties together.
  const SortFiles ties = RowOf(request_.order).sort;
  std::size_t count = 0;
  for (const std::vector<AgedFile>* files : by_age) count += files->size();
  const std::vector<std::uint64_t> ends = StretchEnds(by_age, count);
  // Where stretch `s` begins in block `b`: at its first file of a time at
  // or after the stretch's first.
  const auto start = [&](std::size_t s, std::size_t b) -> std::size_t {
    const std::vector<AgedFile>& files = *by_age[b];
    if (s == 0 || s > ends.size()) return s == 0 ? 0 : files.size();
    return static_cast<std::size_t>(
        std::lower_bound(files.begin(), files.end(), ends[s - 1],
                         [](const AgedFile& file, std::uint64_t key) { return file.Key() < key; }) -
        files.begin());
  };
  // Written by the workers, each stretch where it belongs: no page is
  // touched before.
  records_in_order_.reset(new UnlistedRecord*[count]);
  files_in_order_ = count;
  const auto merge = [&](std::size_t first, std::size_t end, std::string&) {
    std::vector<SortedFile> stretch;
    for (std::size_t s = first; s < end; ++s) {
      stretch.clear();
      std::size_t place = 0;  // after every file of the stretches before
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t from = start(s, b);
        place += from;
        for (std::size_t i = from, to = start(s + 1, b); i < to; ++i) {
          const AgedFile& file = (*by_age[b])[i];
          stretch.push_back(SortedFile{file.Key(), RecordAt(blocks[b].data() + file.at)});
        }
      }
      SortByTime(stretch.data(), stretch.data() + stretch.size(), ties, common_prefix);
      for (const SortedFile& file : stretch) records_in_order_[place++] = file.record;
    }
  };
  workers.Run(ends.size() + 1, 1, count >= kParallelFrom, merge, [] {});
  for (std::vector<AgedFile>* files : by_age) std::vector<AgedFile>().swap(*files);
}

std::vector<std::uint64_t> UnlistedFiles::StretchEnds(const AgedBlocks& by_age, std::size_t count) {
  // Times sampled evenly from every block, and of them the ones that cut
  // the files into stretches of about the same size; a time that many
  // files have makes one stretch.
  const std::size_t stretches = std::clamp<std::size_t>(count / kMergedAtOnce, 1, kMergeStretches);
  if (stretches == 1) return {};
  std::vector<std::uint64_t> samples;
  for (const std::vector<AgedFile>* files : by_age) {
    for (std::size_t i = 1; i <= stretches && !files->empty(); ++i) {
      samples.push_back((*files)[i * files->size() / (stretches + 1)].Key());
    }
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::uint64_t> ends;
  for (std::size_t i = 1; i < stretches; ++i) {
    const std::uint64_t end = samples[i * samples.size() / stretches];
    if (ends.empty() || end > ends.back()) ends.push_back(end);
  }
  return ends;
}

void UnlistedFiles::SortByAge(std::vector<AgedFile>& files) {
  std::sort(files.begin(), files.end(),
            [](const AgedFile& a, const AgedFile& b) { return a.Key() < b.Key(); });
}

void UnlistedFiles::SortSections(const std::vector<std::span<char>>& blocks,
                                 const AgedBlocks& by_age, std::size_t common_prefix) {
  std::vector<std::vector<SortedFile>> sections(request_.sections.size());
  {
    // Each section's room at once: grown by doubling, the lists of a large
    // folder would take twice their size.
    std::vector<std::size_t> counts(sections.size());
    for (std::span<char> block : blocks) {
      const char* end = block.data() + block.size();
      for (const UnlistedRecord* record = RecordAt(block.data());
           reinterpret_cast<const char*>(record) < end; record = record->next()) {
        ++counts[record->section];
      }
    }
    for (std::size_t s = 0; s < sections.size(); ++s) sections[s].reserve(counts[s]);
  }
  if (by_age.empty()) {
    for (std::span<char> block : blocks) {
      const char* end = block.data() + block.size();
      for (UnlistedRecord* record = RecordAt(block.data()); reinterpret_cast<char*>(record) < end;
           record = record->next()) {
        sections[record->section].push_back(SortedFile{0, record});
      }
    }
  } else {
    // Each file with its time turned as its key, newest first.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      for (const AgedFile& file : *by_age[b]) {
        UnlistedRecord* record = RecordAt(blocks[b].data() + file.at);
        sections[record->section].push_back(SortedFile{file.Key(), record});
      }
      std::vector<AgedFile>().swap(*by_age[b]);
    }
  }
  records_in_order_.reset(new UnlistedRecord*[files_in_order_ = [&] {
    std::size_t count = 0;
    for (const std::vector<SortedFile>& files : sections) count += files.size();
    return count;
  }()]);
  cuts_.assign(sections.size(), SectionCut{});
  std::size_t place = 0;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    std::vector<SortedFile>& files = sections[s];
    const OrderRow& order = RowOf(request_.sections[s].order);
    SortedFile* first = files.data();
    SortedFile* last = files.data() + files.size();
    if (order.by_time) {
      SortByTime(first, last, order.sort, common_prefix);
    } else {
      order.sort(first, last, common_prefix);
    }
    cuts_[s].first = place;
    for (const SortedFile& file : files) {
      records_in_order_[place++] = file.record;
      cuts_[s].bytes += std::strlen(file.record->name()) + 2;
    }
    cuts_[s].end = place;
  }
}

void UnlistedFiles::KeepAndFindLatest(std::string& scratch) {
  for (std::size_t s = 0; s < cuts_.size(); ++s) {
    SectionCut& cut = cuts_[s];
    const std::size_t keep = request_.sections[s].keep;
    if (keep == 0) continue;
    std::size_t shown = 0;
    std::size_t end = cut.first;
    for (; end < cut.end && shown < keep; ++end) {
      if (Settle(end, cut.end, scratch).state == Measured::kPresent) ++shown;
    }
    // The rest are left out: no row, no sum; the files stay as they are.
    for (std::size_t i = end; i < cut.end; ++i) {
      cut.bytes -= std::strlen(records_in_order_[i]->name()) + 2;
    }
    cut.end = end;
  }
  FindLatest(scratch);
}

void UnlistedFiles::FindLatest(std::string& scratch) {
  for (const LatestRequest& latest : request_.latest) {
    const std::string pattern = env_.NameKey(latest.pattern, false);
    std::vector<std::size_t> matching;
    for (const SectionCut& cut : cuts_) {
      for (std::size_t i = cut.first; i < cut.end; ++i) {
        if (MatchesPattern(pattern, env_.NameKey(records_in_order_[i]->name(), true))) {
          matching.push_back(i);
        }
      }
    }
    // The highest version, of those there; of one version, the newest.
    // One pass for the highest, then its files settled: a pattern may
    // match every file of a large folder.
    std::optional<std::size_t> chosen;
    while (!chosen && !matching.empty()) {
      const char* highest = records_in_order_[matching.front()]->name();
      for (std::size_t i : matching) {
        const char* name = records_in_order_[i]->name();
        if (CompareVersions(name, highest) > 0) highest = name;
      }
      std::vector<std::size_t> rest;
      for (std::size_t i : matching) {
        if (CompareVersions(records_in_order_[i]->name(), highest) != 0) {
          rest.push_back(i);
          continue;
        }
        const UnlistedFile file = Settle(i, i + 1, scratch);
        if (file.state != Measured::kPresent) continue;
        if (!chosen || file.last_write_ns > records_in_order_[*chosen]->last_write_ns()) chosen = i;
      }
      matching.swap(rest);
    }
    if (!chosen) {
      Warn(env_, "no upload matches \"" + latest.pattern + "\" of [latest] for section " +
                     std::to_string(latest.section + 1) + ": its row is left out");
      continue;
    }
    cuts_[latest.section].latest.push_back(LatestFile{*chosen, latest.description});
  }
}

void UnlistedFiles::CutPieces(bool all_measured) {
  // Pieces of as many files as make a filespec's piece of entries on
  // average (which ends at the first line that reaches its size): no name
  // is read again in the order of names. Files measured already make rows
  // from memory: their pieces need not be cut fine for a slow file system.
  if (cuts_.empty()) {
    // One section takes them all.
    if (request_.default_section < 0) return;
    cuts_.assign(
        std::max(request_.sections.size(), static_cast<std::size_t>(request_.default_section) + 1),
        SectionCut{});
    SectionCut& all = cuts_[static_cast<std::size_t>(request_.default_section)];
    all.end = files_in_order_;
    all.bytes = bytes_;
  }
  for (SectionCut& cut : cuts_) {
    const std::size_t count = cut.end - cut.first;
    if (count == 0) continue;
    const std::size_t piece_bytes = all_measured ? kPieceBytes : PieceBytesFor(cut.bytes);
    const std::size_t files_a_piece =
        std::max<std::size_t>(1, (piece_bytes * count + cut.bytes - 1) / cut.bytes);
    for (std::size_t end = files_a_piece; end - files_a_piece < count; end += files_a_piece) {
      cut.piece_ends.push_back(cut.first + std::min(end, count));
    }
  }
}

void UnlistedFiles::KeepFailure(const UnlistedRecord* record, std::exception_ptr failure) {
  MutexLock lock(&mutex_);
  failures_[record] = std::move(failure);
}

UnlistedFile UnlistedFiles::Settle(std::size_t i, std::size_t end, std::string& scratch) const {
  // The records lie in the order listed: the next few are fetched while
  // this one is made.
  if (i + kFetchAhead < end) Prefetch(records_in_order_[i + kFetchAhead]);
  UnlistedRecord& record = *records_in_order_[i];
  if (record.state == Measured::kNotYet) {
    // Left when the listing was sorted: measured here, in its turn.
    MeasureRecord(env_, request_, record, scratch);
  } else if (record.state == Measured::kLookedUp) {
    ProveRecordReadable(env_, request_, record, scratch);
  }
  UnlistedFile file{record.state, record.name(), 0, 0, {}, 0, {}};
  if (record.description != 0) file.description = request_.describe[record.description - 1].second;
  switch (record.state) {
    case Measured::kPresent:
      file.size = record.size;
      file.last_write_ns = record.last_write_ns();
      file.date = record.date();
      return file;
    case Measured::kGone:
      return file;
    case Measured::kUnreadable:
      file.error = record.error();
      return file;
    default: {
      std::exception_ptr failure;
      {
        MutexLock lock(&mutex_);
        failure = failures_.at(&record);
      }
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace quendral
