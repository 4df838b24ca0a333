#include "page/section_render.h"

#include <string>

#include "base/console.h"
#include "filespec/run_settings.h"
#include "os/os.h"
#include "page/file_facts.h"

namespace quendral {

std::string_view ExtractField(std::string_view line, std::size_t& position) {
  std::size_t start = position - 1;
  if (start >= line.size()) return std::string_view();
  std::size_t end = line.find('|', start);
  if (end == std::string_view::npos) {
    position = line.size() + 1;
    return line.substr(start);
  }
  position = end + 2;
  return line.substr(start, end - start);
}

void WriteSectionHeader(LineList& page, std::string_view heading) {
  page.AppendJoined({"  <!-- New section:", heading, " -->"});
  page.Append("  <tr>");
  page.AppendJoined(
      {"    <td valign=\"middle\" class=\"sectionheader\" colspan=\"3\" width=\"25%\">", heading});
  page.Append("    </td>");
  page.Append("  </tr>");
}

void WriteFileRow(LineList& page, std::string_view name, std::string_view date_label,
                  std::string_view description, std::string_view size_label) {
  page.AppendJoined({"  <!-- New file:", name, " -->"});
  page.Append("  <tr>");
  page.Append("    <td valign=\"middle\" class=\"odd\" width=\"25%\">");
  page.AppendJoined({"    <a href=\"", Settings().ServerDir, "/", name, "\">", name,
                     "</a>&nbsp&nbsp", size_label});
  page.Append("    </td>");
  page.Append("    <td align=\"center\" valign=\"top\" class=\"even\" width=\"15%\">");
  page.Append(date_label);
  page.Append("    </td>");
  page.Append("    <td valign=\"top\" class=\"odd\" width=\"60%\">");
  page.Append(description);
  page.Append("    </td>");
  page.Append("  </tr>");
}

namespace {

// A file row's bytes besides its name (twice), description and ServerDir:
// the fixed text of its twelve lines with their breaks, and room for the
// longest date and size labels.
constexpr std::size_t kRowFixedBytes = 320;

// TargetDir, the separator and the entry's name.
void EntryPath(std::string_view entry, std::string& path) {
  std::size_t position = 1;
  std::string_view name = ExtractField(entry, position);
  path.assign(Settings().TargetDir);
  path += os::kPathSeparator;
  path.append(name);
}

// Room for the rows of every entry of `section`, taken before the workers
// start: growing the page while they run would remap it, and remapping in
// a process of many threads stops them all to flush their address caches.
void ReserveRows(LineList& page, const LineList& section) {
  std::size_t bytes = 0;
  const std::size_t per_row = kRowFixedBytes + Settings().ServerDir.size();
  for (std::size_t i = 1; i < section.Count(); ++i) {
    std::string_view entry = section[i];
    std::size_t position = 1;
    std::size_t name = ExtractField(entry, position).size();
    bytes += per_row + 2 * name + ExtractField(entry, position).size();
  }
  page.Reserve(12 * (section.Count() - 1), bytes);
}

}  // namespace

void RenderSection(LineList& page, const LineList& section) {
  FileFactsAhead ahead;
  RenderSection(page, section, ahead);
}

void RenderSection(LineList& page, const LineList& section, FileFactsAhead& ahead) {
  if (section.Empty()) return;
  WriteSectionHeader(page, section[0]);
  std::size_t entries = section.Count() - 1;
  if (entries >= FileFactsAhead::kParallelFrom) ReserveRows(page, section);
  // The files' facts are gathered ahead, in parallel for a long section;
  // they are taken here in list order.
  FileFactsAhead::Section facts(ahead, entries, [&section](std::size_t i, std::string& path) {
    EntryPath(section[i + 1], path);
  });
  for (std::size_t i = 1; i <= entries; ++i) {
    std::string_view entry = section[i];
    std::size_t position = 1;
    std::string_view name = ExtractField(entry, position);
    std::string_view description = ExtractField(entry, position);
    FileFactsResult result = facts.Take(i - 1);
    if (result.Exists) {
      WriteFileRow(page, name, result.DateLabel, description, result.SizeLabel);
    } else {
      std::string line = "OI! This file doesn't exist - ";
      line.append(entry);
      WriteConsoleLine(line);
    }
  }
}

}  // namespace quendral
