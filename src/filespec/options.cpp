/*
 * Turns the text of a filespec into one Filespec: its lines, its options section, the template's
 * lines and the run's settings. ReadOptions drives the work, and the helpers above it look up,
 * dequote and validate single values. A bad option value is told through the Diagnose functions
 * and leaves its setting at a default or empty, so reading goes on to the next key. The order of
 * steps matters, as later checks judge settings that earlier steps filled or cleared.
 */
#include "filespec/options.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>

#include "base/errors.h"
#include "filespec/feed_options.h"
#include "filespec/filespec_checks.h"
#include "filespec/run_settings.h"
#include "filespec/sections.h"
#include "filespec/upload_sections.h"
#include "lines/line_file.h"
#include "os/os.h"

namespace quendral {

namespace {

// OptionSetting gives an empty string for a missing key, so presence has to be asked separately.
bool HasOption(os::Env& env, const LineList& section, std::string_view key) {
  return FindOption(env, section, key).has_value();
}

// Runs one option step; any failure in it leaves its setting empty.
template <typename Step>
void GuardedStep(std::string& setting, Step step) {
  // std::bad_alloc derives from std::exception, so its handler must stand first; the other way
  // round, running out of memory would pass as an empty setting.
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw;  // no memory is the run's failure, not a bad setting
  } catch (const std::exception&) {
    setting.clear();
  }
}

// The words "unlisted_symlinks" takes, in the order of UnlistedLinks.
constexpr std::string_view kUnlistedLinks[] = {"owner", "all", "none"};

// The index in `words` of `value`, ignoring case; -1 where it is none.
template <std::size_t N>
int WordIndex(os::Env& env, const std::string& value, const std::string_view (&words)[N]) {
  // The index is cast straight to UnlistedLinks by the caller, so the words and the enumerators
  // must keep the same order: "ALL" gives 1, which is kAll.
  for (std::size_t i = 0; i < N; ++i) {
    if (env.KeysEqualIgnoringCase(value, words[i])) return static_cast<int>(i);
  }
  return -1;
}

// The keys that shape what "unlisted" adds, each read only where it is.
void ReadUnlistedShape(os::Env& env, const LineList& section, RunSettings& settings,
                       bool has_unlisted) {
  const bool has_order = HasOption(env, section, "unlisted_order");
  const bool has_ignore = HasOption(env, section, "unlisted_ignore");
  if (!has_unlisted && has_order) {
    DiagnoseShapeWithoutUnlisted(env, settings.FileSpecName, "unlisted_order");
  }
  if (!has_unlisted && has_ignore) {
    DiagnoseShapeWithoutUnlisted(env, settings.FileSpecName, "unlisted_ignore");
  }
  if (has_order) {
    const std::string value = OptionSetting(env, section, "unlisted_order");
    const OrderRow* known = OrderNamed(env, value);
    // An unknown word leaves the default order in place.
    if (known != nullptr) settings.unlisted_order = known->order;
    if (known == nullptr) DiagnoseUnlistedOrder(env, settings.FileSpecName, value);
  }
  if (HasOption(env, section, "unlisted_symlinks")) {
    if (!has_unlisted)
      DiagnoseShapeWithoutUnlisted(env, settings.FileSpecName, "unlisted_symlinks");
    const std::string value = OptionSetting(env, section, "unlisted_symlinks");
    const int known = WordIndex(env, value, kUnlistedLinks);
    if (known >= 0) settings.unlisted_symlinks = static_cast<UnlistedLinks>(known);
    if (known < 0) DiagnoseUnlistedLinks(env, settings.FileSpecName, value);
  }
  if (HasOption(env, section, "unlisted_min_age")) {
    if (!has_unlisted) DiagnoseShapeWithoutUnlisted(env, settings.FileSpecName, "unlisted_min_age");
    const std::string value = OptionSetting(env, section, "unlisted_min_age");
    // IsCount must pass before std::stoll runs, which would throw on a value without digits, and
    // nothing here catches it.
    if (!IsCount(value)) {
      DiagnoseMinAge(env, settings.FileSpecName, value);
    } else if (const long long age = std::stoll(value); age > 0) {
      // The age becomes a fixed moment: with now at 1000.5 and an age of 60, the limit is 940.5
      // seconds, stored as 940500000000 nanoseconds. An age of 0 leaves the limit at 0, which
      // means none.
      const double now = env.Seconds(os::Clock::kUtc);
      settings.unlisted_settled_before_ns =
          static_cast<std::int64_t>((now - static_cast<double>(age)) * 1e9);
    }
  }
  if (has_ignore) {
    const std::string value = OptionSetting(env, section, "unlisted_ignore");
    // The patterns are kept even when the comma diagnostic follows; it only tells.
    settings.unlisted_ignore = BlankSeparated(value);
    if (std::any_of(settings.unlisted_ignore.begin(), settings.unlisted_ignore.end(),
                    CommaSeparatedPatterns)) {
      DiagnoseCommaPatterns(env, settings.FileSpecName, value);
    }
  }
}

}  // namespace

std::string OptionSetting(os::Env& env, const LineList& options, std::string_view key) {
  return DequoteValue(OptionValue(env, options, key), '"');
}

const OrderRow* OrderNamed(os::Env& env, std::string_view value) {
  for (const OrderRow& row : kOrders) {
    // The result points into kOrders, so the caller does not own it.
    if (env.KeysEqualIgnoringCase(value, row.word)) return &row;
  }
  return nullptr;
}

std::vector<std::string> BlankSeparated(std::string_view value) {
  std::vector<std::string> words;
  for (std::size_t at = value.find_first_not_of(" \t"); at != std::string_view::npos;) {
    const std::size_t end = value.find_first_of(" \t", at);
    // For the last word `end` is npos: substr then takes the rest, and the next search from npos
    // finds nothing, which ends the loop.
    words.emplace_back(value.substr(at, end - at));
    at = value.find_first_not_of(" \t", end);
  }
  return words;
}

bool IsCount(std::string_view value) {
  // Nine digits at most keep the value to 999999999, so converting it cannot overflow. Signs,
  // blanks and an empty value fail.
  return !value.empty() && value.size() <= 9 &&
         value.find_first_not_of("0123456789") == std::string_view::npos;
}

bool CommaSeparatedPatterns(std::string_view pattern) {
  std::size_t pieces = 0;
  // "*.part,*.crdownload" gives two wildcard pieces, so true; "*.part," gives one and "*.part,b"
  // has a piece without a wildcard, so both are false. The `<=` lets an empty last piece be
  // visited, and `end + 1` then steps past the size to stop.
  for (std::size_t at = 0; at <= pattern.size();) {
    std::size_t end = pattern.find(',', at);
    if (end == std::string_view::npos) end = pattern.size();
    const std::string_view piece = pattern.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;  // a blank after the comma
    if (piece.find_first_of("*?[") == std::string_view::npos) return false;
    ++pieces;
  }
  return pieces > 1;
}

int UnlistedSection(std::string_view value) {
  // The upper digit follows the size of kFileSections, which works while there are at most nine.
  // With four, "3" gives 3, while "0", "5" and "12" give 0.
  const char last = static_cast<char>('0' + kFileSections.size());
  if (value.size() != 1 || value[0] < '1' || value[0] > last) return 0;
  return value[0] - '0';
}

Filespec ReadOptions(os::Env& env, const std::string& name) {
  Filespec read;
  RunSettings& settings = read.settings;
  LineText& filespec = read.text;
  LineList& section = read.options;
  LineList& template_lines = read.template_lines;
  settings.FileSpecName = name;
  os::EntryInfo entry;
  // `entry` is examined only after a lookup that returned 0. On this early return the settings
  // hold their defaults apart from the filespec's name.
  if (env.LookUp(settings.FileSpecName, os::kNoFolderName, os::Ask::kFacts, &entry) != 0 ||
      !os::IsExistingFile(entry)) {
    DiagnoseMissingFilespec(env, settings.FileSpecName, entry);
    return read;
  }
  LoadLines(env, filespec, settings.FileSpecName);
  ExtractSection(kOptionsSection, filespec, section);
  DiagnoseFilespecText(env, settings.FileSpecName, filespec, section);

  std::string named_template;
  os::ErrorNumber template_error = 0;
  GuardedStep(settings.TemplateName, [&] {
    settings.TemplateName = OptionSetting(env, section, "template");
    // Copied before the read, because TemplateName is cleared on failure and DiagnoseSettings
    // still needs the name that was asked for.
    named_template = settings.TemplateName;
    // An unreadable template is expected: its error is kept to be told.
    template_error = ReadLines(env, template_lines, settings.TemplateName);
    if (template_error != 0) settings.TemplateName.clear();
  });
  // Covers both a reported read error and an exception in the step, so that lines read before the
  // failure do not outlive the template's name.
  if (settings.TemplateName.empty()) template_lines.Clear();
  if (template_lines.Count() > 0) {
    DiagnoseUtf16(env, "template", settings.TemplateName, template_lines[0]);
  }
  // The other settings that are text, as they stand.
  for (const OptionKey& key : kOptionKeys) {
    // A null member pointer marks a key read in a step of its own and must not be dereferenced.
    // TemplateName is skipped because reading it again would restore a name just cleared as
    // unreadable.
    if (key.setting == nullptr || key.setting == &RunSettings::TemplateName) continue;
    std::string& setting = settings.*key.setting;
    GuardedStep(setting, [&] { setting = OptionSetting(env, section, key.name); });
  }

  // Beyond the keys above, and read only when it is there, so that a
  // filespec without it reads as it always did.
  const bool has_unlisted = HasOption(env, section, "unlisted");
  const std::string unlisted = has_unlisted ? OptionSetting(env, section, "unlisted") : "";
  if (has_unlisted) settings.unlisted_section = UnlistedSection(unlisted);

  settings.target_waits = DiagnoseSettings(env, settings, named_template, template_error);
  // Needs both tests: section 0 is also what a filespec without "unlisted" has.
  if (has_unlisted && settings.unlisted_section == 0) {
    DiagnoseUnlistedValue(env, settings.FileSpecName, unlisted);
  }
  // Must come before the shape keys are read: a filespec that routes uploads by section counts as
  // having "unlisted" there, even without the plain key.
  const bool routed = ReadUploadSections(env, filespec, section, settings);
  ReadUnlistedShape(env, section, settings, has_unlisted || routed);
  // Asked before Checksums may be cleared below, so a refused sums file does not also bring the
  // message about a cache without checksums.
  if (settings.Checksums.empty() && !settings.checksums_cache.empty()) {
    DiagnoseCacheWithoutChecksums(env, settings.FileSpecName);
  }
  if (!settings.Checksums.empty() && ChecksumsOverwriteAFile(env, settings)) {
    settings.Checksums.clear();
  }
  ReadFeedOptions(env, section, settings);
  read.usable =
      !settings.TemplateName.empty() && !settings.TargetDir.empty() && !settings.PageName.empty();
  // Compared only once the page, template and target folder are all named.
  if (read.usable) read.page_refusal = PageOverInput(env, settings);
  return read;
}

}  // namespace quendral
