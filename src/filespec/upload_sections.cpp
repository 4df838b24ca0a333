/*
 * Fills RunSettings with what a filespec says about uploads: patterns, order and count for the
 * file sections, taken from the option lines, then the rows of [describe] and [latest], taken from
 * the filespec's text. ReadUploadSections runs the steps in a fixed order, because the checks on
 * order and count need the patterns that ReadRouting stores. Mistakes are reported through
 * Diagnose, and reading goes on with the next entry.
 */
#include "filespec/upload_sections.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "filespec/filespec_checks.h"
#include "filespec/options.h"
#include "filespec/sections.h"

namespace quendral {

namespace {

// "unlistedN=PATTERNS": a pattern routed by a lower section already takes
// its files there, and is told.
void ReadRouting(os::Env& env, const LineList& options, RunSettings& settings) {
  for (std::size_t s = 0; s < settings.section_uploads.size(); ++s) {
    const std::string key = "unlisted" + std::to_string(s + 1);
    if (!FindOption(env, options, key)) continue;
    for (std::string& pattern : BlankSeparated(OptionSetting(env, options, key))) {
      // Lower sections have their full lists by now. A pattern that two of them hold gets two
      // messages.
      for (std::size_t before = 0; before < s; ++before) {
        const std::vector<std::string>& taken = settings.section_uploads[before].patterns;
        if (std::find(taken.begin(), taken.end(), pattern) == taken.end()) continue;
        Diagnose(env, "the pattern " + Quoted(pattern) + " of " + Quoted(key) +
                          " in [options] of " + Quoted(settings.FileSpecName) +
                          " is routed by \"unlisted" + std::to_string(before + 1) +
                          "\" already, whose section takes its files: remove it from one");
      }
      // Stored even after a message. The move comes last because the comparison and the message
      // above still read `pattern`.
      settings.section_uploads[s].patterns.push_back(std::move(pattern));
    }
  }
}

// "unlisted_orderN" and "unlisted_keepN".
void ReadSectionShapes(os::Env& env, const LineList& options, RunSettings& settings, bool adds) {
  for (std::size_t s = 0; s < settings.section_uploads.size(); ++s) {
    SectionUploads& section = settings.section_uploads[s];
    const std::string number = std::to_string(s + 1);
    const std::string order_key = "unlisted_order" + number;
    const std::string keep_key = "unlisted_keep" + number;
    // Section numbers count from 1, the array from 0: for s = 1 this is true when unlisted2 gave
    // patterns or unlisted_section is 2.
    const bool takes = section.patterns.size() > 0 || settings.unlisted_section == int(s + 1);
    for (const std::string* key : {&order_key, &keep_key}) {
      if (!FindOption(env, options, *key)) continue;
      // With no uploads at all, the general message replaces the one about this section; either
      // way the value is still read below.
      if (!adds) {
        DiagnoseShapeWithoutUnlisted(env, settings.FileSpecName, *key);
      } else if (!takes) {
        Diagnose(env, Quoted(*key) + " in [options] of " + Quoted(settings.FileSpecName) +
                          " changes nothing: no upload goes to " + std::string(kFileSections[s]) +
                          " (add unlisted" + number + "=PATTERNS, or unlisted=" + number + ")");
      }
    }
    if (FindOption(env, options, order_key)) {
      const std::string value = OptionSetting(env, options, order_key);
      // An unknown order name leaves `ordered` and `order` as they were; the two are set together.
      const OrderRow* row = OrderNamed(env, value);
      if (row == nullptr) {
        DiagnoseUnlistedOrder(env, settings.FileSpecName, value, order_key);
      } else {
        section.ordered = true;
        section.order = row->order;
      }
    }
    if (FindOption(env, options, keep_key)) {
      const std::string value = OptionSetting(env, options, keep_key);
      // IsCount goes first, so stoul sees only text that it accepted. A 0 is refused with the same
      // message, and `keep` stays as it was.
      if (IsCount(value) && std::stoul(value) > 0) {
        section.keep = std::stoul(value);
      } else {
        Diagnose(env, "the value of " + Quoted(keep_key) + " in [options] of " +
                          Quoted(settings.FileSpecName) + ", " + Quoted(value) +
                          ", is no count of files: write a number from 1; all are shown");
      }
    }
  }
}

void DiagnoseLine(os::Env& env, const RunSettings& settings, std::string_view section,
                  std::string_view line, const std::string& why) {
  Diagnose(env, "line " + Quoted(line) + " of " + std::string(section) + " in " +
                    Quoted(settings.FileSpecName) + " " + why);
}

// "[describe]": PATTERN|DESCRIPTION lines.
void ReadDescriptions(os::Env& env, const LineText& filespec, RunSettings& settings) {
  LineList lines;
  ExtractSection(kDescribeSection, filespec, lines);
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::string_view line = lines[i];
    // Splits at the first bar only: "*.zip|a|b" gives the pattern "*.zip" and the description
    // "a|b". An empty description is accepted, an empty pattern is not.
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos || bar == 0) {
      DiagnoseLine(env, settings, kDescribeSection, line,
                   "has no pattern before \"|\": write PATTERN|DESCRIPTION");
      continue;
    }
    // Copied into strings, since `lines` ends with this function.
    settings.describe.push_back(
        PatternDescription{std::string(line.substr(0, bar)), std::string(line.substr(bar + 1))});
  }
}

// "[latest]": N|PATTERN|DESCRIPTION lines.
void ReadLatest(os::Env& env, const LineText& filespec, RunSettings& settings) {
  LineList lines;
  ExtractSection(kLatestSection, filespec, lines);
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t first = line.find('|');
    // A missing first bar carries npos over to `second`, so the condition below catches no bar, a
    // single bar, and an empty pattern as in "2||text".
    const std::size_t second = first == std::string_view::npos ? first : line.find('|', first + 1);
    if (second == std::string_view::npos || second == first + 1) {
      DiagnoseLine(env, settings, kLatestSection, line,
                   "is not N|PATTERN|DESCRIPTION: the section's number, \"|\", a pattern, "
                   "\"|\" and the row's description");
      continue;
    }
    const int section = UnlistedSection(line.substr(0, first));
    if (section == 0) {
      DiagnoseLine(env, settings, kLatestSection, line,
                   "names no file section: begin it with " + SectionNumberList());
      continue;
    }
    // For "2|*.zip|Newest" the bars are at 1 and 7: the pattern is the 5 bytes from 2, and the
    // description starts at 8.
    settings.latest.push_back(LatestRow{section,
                                        std::string(line.substr(first + 1, second - first - 1)),
                                        std::string(line.substr(second + 1))});
  }
}

}  // namespace

bool ReadUploadSections(os::Env& env, const LineText& filespec, const LineList& options,
                        RunSettings& settings) {
  ReadRouting(env, options, settings);
  // Must follow ReadRouting: patterns from unlistedN make AddsUploads true even with
  // unlisted_section at 0.
  const bool adds = AddsUploads(settings);
  ReadSectionShapes(env, options, settings, adds);
  ReadDescriptions(env, filespec, settings);
  ReadLatest(env, filespec, settings);
  if (!adds) {
    // Told once for the section, however many lines were stored; refused lines have had their own
    // messages.
    if (!settings.describe.empty()) {
      DiagnoseShapeWithoutUnlisted(env, settings.FileSpecName, kDescribeSection);
    }
    if (!settings.latest.empty()) {
      DiagnoseShapeWithoutUnlisted(env, settings.FileSpecName, kLatestSection);
    }
  }
  return adds;
}

}  // namespace quendral
