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

void RenderSection(LineList& page, const LineList& section) {
  if (section.Empty()) return;
  WriteSectionHeader(page, section[0]);
  const std::string& target_dir = Settings().TargetDir;
  std::string path;  // reused, so an entry costs no allocation of its own
  std::size_t entries = section.Count() - 1;
  for (std::size_t i = 1; i <= entries; ++i) {
    std::string_view entry = section[i];
    std::size_t position = 1;
    std::string_view name = ExtractField(entry, position);
    std::string_view description = ExtractField(entry, position);
    path.assign(target_dir);
    path += os::kPathSeparator;
    path.append(name);
    FileFactsResult facts = FileFacts(path);
    if (facts.Exists) {
      WriteFileRow(page, name, facts.DateLabel, description, facts.SizeLabel);
    } else {
      std::string line = "OI! This file doesn't exist - ";
      line.append(entry);
      WriteConsoleLine(line);
    }
  }
}

}  // namespace quendral
