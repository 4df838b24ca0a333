#include "page/page_assembly.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/version.h"
#include "filespec/filespec.h"
#include "filespec/sections.h"
#include "page/section_render.h"
#include "page/unlisted_rows.h"

namespace quendral {

namespace {

struct Marker {
  std::string_view text;
  std::string_view section;
  bool banner;
};

constexpr Marker kMarkers[] = {
    {"****1", kFileSections[0], true},
    {"****2", kFileSections[1], false},
    {"****3", kFileSections[2], false},
    {"****4", kFileSections[3], false},
};
static_assert(std::size(kMarkers) == kFileSections.size(), "a marker for each file section");

// "\"****1\" to \"****4\"": the markers' range, from the table. (Appended
// piece by piece: GCC 12 at -O3 warns, wrongly, of a chain of + here.)
std::string MarkerRange() {
  std::string range = "\"";
  range.append(std::begin(kMarkers)->text);
  range.append("\" to \"");
  range.append(std::prev(std::end(kMarkers))->text);
  range.append("\"");
  return range;
}

constexpr std::size_t kMarkerLength = 5;

const Marker* FindMarker(std::string_view line) {
  for (const Marker& marker : kMarkers) {
    if (MatchesPrefix(line, marker.text, kMarkerLength)) return &marker;
  }
  return nullptr;
}

std::vector<std::string_view> MarkedSections() {
  std::vector<std::string_view> names;
  for (const Marker& marker : kMarkers) names.push_back(marker.section);
  return names;
}

// Every entry missing: most likely the target folder or the current folder
// is not the one meant.
void DiagnoseNothingFound(os::Env& env, std::size_t listed, const std::string& target_dir) {
  Diagnose(env, "none of the " + std::to_string(listed) +
                    " listed files was found in target folder \"" + target_dir + "\"");
}

// The digit of one of kMarkers ("****1"...), whose last byte it is.
bool IsMarkerDigit(char c) {
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [c](const Marker& marker) { return marker.text.back() == c; });
}

// A line that looks meant as a marker and is none: "***1", "**** 1",
// "****files", "*****1", or a marker inside the line ("<!-- ****1 -->").
bool NearlyAMarker(std::string_view line) {
  const std::size_t text = line.find_first_not_of(" \t");
  if (text == std::string_view::npos) return false;
  const std::string_view rest = line.substr(text);
  const std::size_t stars = rest.find_first_not_of('*');
  if (stars >= 3 && stars != std::string_view::npos) {
    const std::size_t after = rest.find_first_not_of(" \t", stars);
    if (after != std::string_view::npos &&
        (IsMarkerDigit(rest[after]) ||
         (stars == 4 && std::isalpha(static_cast<unsigned char>(rest[after]))))) {
      return true;
    }
  }
  for (std::size_t at = rest.find("****"); at != std::string_view::npos;
       at = rest.find("****", at + 1)) {
    if (at > 0 && FindMarker(rest.substr(at)) != nullptr) return true;
  }
  return false;
}

// Marker lines that blanks before them keep from being markers, lines that
// nearly are markers, file sections that list files no marker shows, and a
// template with no marker at all while the filespec lists files: either way
// the rows the author meant are missing.
void DiagnoseTemplate(os::Env& env, const std::string& name, const LineList& template_lines,
                      const std::vector<SectionPieces>& sections) {
  bool shown[std::size(kMarkers)] = {};
  for (std::size_t i = 0; i < template_lines.Count(); ++i) {
    std::string_view line = template_lines[i];
    if (const Marker* marker = FindMarker(line)) {
      shown[marker - kMarkers] = true;
      continue;
    }
    std::size_t text = line.find_first_not_of(" \t");
    const std::string where = "line " + std::to_string(i + 1) + " of template \"" + name +
                              "\", \"" + std::string(line) + "\"";
    if (text != 0 && text != std::string_view::npos && FindMarker(line.substr(text)) != nullptr) {
      Diagnose(env, where + ", is no marker: a marker begins its line; remove the blanks");
    } else if (NearlyAMarker(line)) {
      Diagnose(env, where + ", is no marker and goes to the page as it stands: a marker is " +
                        MarkerRange() + " at the very start of a line");
    }
  }
  const bool any_marker = std::find(std::begin(shown), std::end(shown), true) != std::end(shown);
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (sections[s].pieces.empty()) continue;
    if (!any_marker) {
      Diagnose(env, "template \"" + name + "\" has no marker line (" + MarkerRange() +
                        " at the start of a line), so the listed files are in no row");
      return;
    }
    if (shown[s]) continue;
    Diagnose(env, std::string(kFileSections[s]) + " lists files, but template \"" + name +
                      "\" has no \"" + std::string(kMarkers[s].text) +
                      "\" marker line, so they are in no row");
  }
}

// A section without its heading line: its first entry is taken as the
// heading, and that entry's file is on no row.
void DiagnoseHeadingsThatAreEntries(os::Env& env, const RunSettings& settings,
                                    const std::vector<SectionPieces>& sections) {
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const std::string_view heading = sections[s].heading;
    const std::size_t bar = heading.find('|');
    if (!sections[s].headed || bar == std::string_view::npos || bar == 0) continue;
    const std::string path =
        settings.TargetDir + os::kPathSeparator + std::string(heading.substr(0, bar));
    if (!os::IsExistingFile(env, path)) continue;
    Diagnose(env, "the heading of " + std::string(kFileSections[s]) + " in \"" +
                      settings.FileSpecName + "\", \"" + std::string(heading) +
                      "\", names a file that is there, which is then in no row: the first line of "
                      "a section is its heading; put a heading line above it");
  }
}

// Whether the page can show the uploads that the filespec sends to file
// section `index`: a section the filespec lacks has no heading for them,
// and one no marker shows would list the folder for nothing; both are told
// instead.
bool ShowsUploads(os::Env& env, const RunSettings& settings, const LineList& template_lines,
                  const std::vector<SectionPieces>& sections, std::size_t index) {
  const std::string section(kFileSections[index]);
  const std::string number = std::to_string(index + 1);
  const std::string key = settings.unlisted_section == static_cast<int>(index + 1)
                              ? "\"unlisted=" + number + "\""
                              : "\"unlisted" + number + "\"";
  if (!sections[index].headed) {
    Diagnose(env, key + " in [options] of \"" + settings.FileSpecName + "\": the filespec has no " +
                      section +
                      " section with a heading line for the unlisted files to go under;"
                      " add one, or no files are added");
    return false;
  }
  bool shown = false;
  for (std::size_t i = 0; i < template_lines.Count() && !shown; ++i) {
    shown = FindMarker(template_lines[i]) == &kMarkers[index];
  }
  if (!shown) {
    Diagnose(env, key + " in [options] of \"" + settings.FileSpecName + "\": template \"" +
                      settings.TemplateName + "\" has no \"" + std::string(kMarkers[index].text) +
                      "\" marker line to show " + section + ", so no files are added");
  }
  return shown;
}

// The folder's unlisted files join the entries of the sections that take
// them, where the page shows those; latest rows head them.
void AddUnlistedFiles(os::Env& env, const RunSettings& settings, const LineList& template_lines,
                      std::vector<SectionPieces>& sections, RowsAhead& ahead,
                      UnlistedFiles& unlisted, std::deque<UnlistedRows>& rows,
                      std::deque<LatestRows>& latest) {
  bool any = false;
  for (std::size_t index = 0; index < sections.size(); ++index) {
    if (!unlisted.Receives(index)) continue;
    if (!ShowsUploads(env, settings, template_lines, sections, index)) continue;
    unlisted.Show(index);
    any = true;
  }
  if (!any) return;
  std::vector<std::string_view> entry_names;
  for (const SectionPieces& entries : sections) {
    ForEachEntryName(entries, [&](std::string_view name) { entry_names.push_back(name); });
  }
  unlisted.Find(entry_names, ahead);
  for (std::size_t index = 0; index < sections.size(); ++index) {
    if (!unlisted.Receives(index)) continue;
    if (unlisted.Pieces(index) != 0) sections[index].added = &rows.emplace_back(unlisted, index);
    if (!unlisted.Latest(index).empty()) {
      sections[index].head = &latest.emplace_back(unlisted, index);
    }
  }
}

// The most files that the marked sections can show: each entry line and
// each file added, once a marker.
std::size_t ShownAtMost(const std::vector<const SectionPieces*>& marked) {
  std::size_t files = 0;
  for (const SectionPieces* section : marked) {
    for (std::string_view piece : section->pieces) {
      files += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    }
    if (section->added != nullptr) files += section->added->ShownFiles();
  }
  return files;
}

void WriteBanner(PageWriter& page) {
  page.Append("<!-- HTML automatically generated by quendral.exe");
  page.Append("     Quendral v" QUENDRAL_VERSION ", the downloads page generator -->");
}

}  // namespace

RenderedCount GeneratePage(os::Env& env, ConsoleStream& console, const DateLocale& dates,
                           const Filespec& filespec, const PageSources& sources, PageWriter& page) {
  const RunSettings& settings = filespec.settings;
  const LineList& template_lines = filespec.template_lines;

  // The file sections are found and cut once, read in place; each marker
  // then costs its own section.
  std::vector<SectionPieces> sections = CutSections(FindSections(filespec.text, MarkedSections()));
  RowsAhead rows_ahead(env, settings.target_waits);  // one set of workers for the run
  std::deque<UnlistedRows> unlisted;                 // outlive the rows made of them
  std::deque<LatestRows> latest;
  if (sources.unlisted != nullptr) {
    AddUnlistedFiles(env, settings, template_lines, sections, rows_ahead, *sources.unlisted,
                     unlisted, latest);
  }
  std::vector<const SectionPieces*> marked;
  for (std::size_t i = 0; i < template_lines.Count(); ++i) {
    const Marker* marker = FindMarker(template_lines[i]);
    if (marker != nullptr) marked.push_back(&sections[static_cast<std::size_t>(marker - kMarkers)]);
  }
  DiagnoseTemplate(env, settings.TemplateName, template_lines, sections);
  DiagnoseHeadingsThatAreEntries(env, settings, sections);

  const RowInputs inputs{env, settings, dates, sources.shown_wanted};
  const std::size_t shown_at_most = sources.shown_wanted.all ? ShownAtMost(marked) : 0;
  MarkedRows rows(rows_ahead, std::move(marked), inputs);
  if (settings.target_waits) page.BeginNow();  // while the first lookups are on their way
  RenderedCount rendered;
  // Room for every file the page may show, taken once: a list of many
  // grown as it comes would be copied over and over, on the thread that
  // writes the page.
  rendered.shown.reserve(shown_at_most);
  for (std::size_t i = 0; i < template_lines.Count(); ++i) {
    std::string_view line = template_lines[i];
    const Marker* marker = FindMarker(line);
    if (marker == nullptr) {
      page.Append(line);
      continue;
    }
    if (marker->banner) WriteBanner(page);
    RenderedCount section_count = rows.RenderNext(page, console, &rendered.shown);
    rendered.listed += section_count.listed;
    rendered.found += section_count.found;
  }
  if (rendered.listed > 0 && rendered.found == 0) {
    DiagnoseNothingFound(env, rendered.listed, settings.TargetDir);
  }
  return rendered;
}

}  // namespace quendral
