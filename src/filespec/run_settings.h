// RunSettings: the run-wide values read from the command line and the
// filespec's options.
#ifndef QUENDRAL_FILESPEC_RUN_SETTINGS_H_
#define QUENDRAL_FILESPEC_RUN_SETTINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filespec/sections.h"
#include "folder/orders.h"

namespace quendral {

// Which symlinks among the target folder's files are added ("unlisted_symlinks").
enum class UnlistedLinks {
  kOwner,  // a link whose owner also owns what it leads to
  kAll,
  kNone,
};

// What a file section asks of the folder's files ("unlistedN",
// "unlisted_orderN", "unlisted_keepN").
struct SectionUploads {
  std::vector<std::string> patterns;  // the uploads sent here
  bool ordered = false;               // by `order`, else by "unlisted_order"
  UnlistedOrder order = UnlistedOrder::kName;
  std::size_t keep = 0;  // the first so many shown; 0: all
};

// A "[describe]" line: the description of the uploads whose names match.
struct PatternDescription {
  std::string pattern;
  std::string description;
};

// A "[latest]" line: a row at the head of a file section for the upload of
// the highest version among those that match.
struct LatestRow {
  int section = 0;  // 1 to 4
  std::string pattern;
  std::string description;
};

struct RunSettings {
  std::string FileSpecName = "filespec.txt";
  std::string TemplateName;
  std::string PageName;
  std::string TargetDir;
  std::string ServerDir;
  // From "checksums": where the found files' SHA-256 sums are published;
  // empty for none.
  std::string Checksums;
  // From "checksums_cache": where the sums' cache is kept; empty for a
  // hidden name beside the sums file.
  std::string checksums_cache;
  // From "feed": where the feed of new releases is published; empty for
  // none. "feed_url" is the absolute address that the page's links
  // resolve against; "feed_title" its title, else the template's;
  // "feed_entries" how many files it tells of.
  std::string feed;
  std::string feed_url;
  std::string feed_title;
  std::size_t feed_entries = 20;
  // From the "unlisted" key: the file section, 1 to 4, whose entries the
  // target folder's unlisted files join; 0 for none.
  int unlisted_section = 0;
  UnlistedOrder unlisted_order = UnlistedOrder::kName;  // folder/orders.h
  // Per file section, in order.
  std::array<SectionUploads, kFileSections.size()> section_uploads;
  std::vector<PatternDescription> describe;  // "[describe]", in order
  std::vector<LatestRow> latest;             // "[latest]", in order
  // From "unlisted_ignore": shell patterns of names never added.
  std::vector<std::string> unlisted_ignore;
  UnlistedLinks unlisted_symlinks = UnlistedLinks::kOwner;
  // From "unlisted_min_age": a file changed after this time (nanoseconds
  // since 1970 UTC), less than that many seconds before the run began, is
  // still on its way and left out; 0 for none.
  std::int64_t unlisted_settled_before_ns = 0;
  // Uploads that could not be read for their checksums: left out of the
  // page made again without them.
  std::vector<std::string> unlisted_left_out;
  // Found as the settings were checked: the target folder's lookup waited
  // for its file system (a network share, say).
  bool target_waits = false;
};

// The keys that take a file section's number at their end: "unlisted3"
// sends uploads to [files3], "unlisted_order3" orders them,
// "unlisted_keep3" shows the first so many of them.
inline constexpr std::string_view kSectionKeys[] = {"unlisted", "unlisted_order", "unlisted_keep"};

// The keys of [options], in the order they are read, and the setting each
// gives: the checks know the keys and the required ones from here, and
// the reading loops over the text settings ("template" is read with its
// file, and the "unlisted" keys give a section's number, an order and
// patterns, each in a step of its own).
struct OptionKey {
  std::string_view name;
  std::string RunSettings::*setting;
  bool required;
};
inline constexpr OptionKey kOptionKeys[] = {
    {"template", &RunSettings::TemplateName, true},
    {"page", &RunSettings::PageName, true},
    {"targetdir", &RunSettings::TargetDir, true},
    {"serverdir", &RunSettings::ServerDir, false},
    {"unlisted", nullptr, false},
    {"unlisted_order", nullptr, false},
    {"unlisted_ignore", nullptr, false},
    {"unlisted_symlinks", nullptr, false},
    {"unlisted_min_age", nullptr, false},
    {"checksums", &RunSettings::Checksums, false},
    {"checksums_cache", &RunSettings::checksums_cache, false},
    {"feed", &RunSettings::feed, false},
    {"feed_entries", nullptr, false},
    {"feed_url", &RunSettings::feed_url, false},
    {"feed_title", &RunSettings::feed_title, false},
};

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_RUN_SETTINGS_H_
