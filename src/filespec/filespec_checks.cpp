#include "filespec/filespec_checks.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "filespec/run_settings.h"
#include "filespec/sections.h"

namespace quendral {

namespace {

constexpr std::string_view kKeys[] = {"template", "page", "targetdir", "serverdir"};
constexpr std::string_view kSections[] = {"[options]", "[files]", "[files2]", "[files3]",
                                          "[files4]"};

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// Letters folded to lower case, blanks and tabs dropped.
std::string Folded(std::string_view text) {
  std::string folded;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsRelative(const std::string& path) {
  if (path.empty()) return true;
  if (path[0] == '/' || path[0] == '\\') return false;
  return !(path.size() >= 2 && path[1] == ':');  // a Windows drive
}

// " (looked for in FOLDER)" for a relative path.
std::string Where(const std::string& path) {
  if (!IsRelative(path)) return "";
  std::string folder = os::CurrentEnv().CurrentFolder();
  return folder.empty() ? "" : " (looked for in " + folder + ")";
}

void DiagnoseHeaders(const std::string& name, const LineText& filespec) {
  ForEachHeader(filespec.WrittenForm(), [&](std::size_t, std::string_view line) {
    std::string folded = Folded(line.substr(0, line.find(']') + 1));
    for (std::string_view section : kSections) {
      if (folded == section && !MatchesPrefix(line, section, section.size())) {
        Diagnose("header " + Quoted(line) + " in " + Quoted(name) + " opens no section: " +
                 Quoted(section) + " is written exactly so, in lower case without blanks");
      }
    }
  });
}

void DiagnoseKeys(const std::string& name, const LineList& options) {
  os::Env& env = os::CurrentEnv();
  for (std::size_t i = 0; i < options.Count(); ++i) {
    std::string_view line = options[i];
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    bool known = std::any_of(std::begin(kKeys), std::end(kKeys),
                             [&](std::string_view k) { return env.KeysEqualIgnoringCase(key, k); });
    if (known) continue;
    std::string text = "unknown key " + Quoted(key) + " in [options] of " + Quoted(name);
    std::string likely = LikelyKey(key);
    if (!likely.empty()) {
      text += ": did you mean " + Quoted(likely) + "?";
      if (Folded(key) == likely) text += " Blanks before \"=\" belong to the key.";
    }
    Diagnose(text);
  }
}

}  // namespace

std::string LikelyKey(std::string_view key) {
  const std::string folded = Folded(key);
  for (std::string_view known : kKeys) {
    if (folded == known) return std::string(known);
  }
  for (std::string_view known : kKeys) {
    if (EditDistance(folded, known) <= 2) return std::string(known);
  }
  return std::string();
}

void DiagnoseMissingFilespec(const std::string& name, const os::EntryInfo& entry) {
  if (entry.found && entry.IsDirectory()) {
    Diagnose("filespec " + Quoted(name) + " is a folder, not a file");
    return;
  }
  Diagnose("filespec " + Quoted(name) + " not found" + Where(name));
}

void DiagnoseFilespecText(const std::string& name, const LineText& filespec,
                          const LineList& options) {
  if (filespec.WrittenForm().substr(0, 3) == "\xEF\xBB\xBF") {
    Diagnose(Quoted(name) +
             " starts with a UTF-8 byte-order mark, which hides a header on its first "
             "line; save it without one");
  }
  DiagnoseHeaders(name, filespec);
  DiagnoseKeys(name, options);
}

void DiagnoseSettings(const std::string& named_template, os::ErrorNumber template_error) {
  const RunSettings& settings = Settings();
  os::Env& env = os::CurrentEnv();
  const std::string& name = settings.FileSpecName;
  if (!named_template.empty() && settings.TemplateName.empty()) {
    std::string reason = template_error != 0 ? ": " + env.DescribeError(template_error) : "";
    Diagnose("cannot read template " + Quoted(named_template) + Where(named_template) + reason);
  }
  // A template named but unreadable was told above.
  const std::pair<std::string_view, const std::string*> required[] = {
      {"template", &named_template},
      {"page", &settings.PageName},
      {"targetdir", &settings.TargetDir}};
  for (const auto& [key, value] : required) {
    if (value->empty()) {
      Diagnose("no " + Quoted(key) + " with a value in [options] of " + Quoted(name) +
               " (required)");
    }
  }
  const std::string& folder = settings.TargetDir;
  if (folder.empty()) return;
  os::EntryInfo entry;
  os::ErrorNumber error = env.LookUp(folder, &entry);
  if (error == 0 && !entry.found) {
    Diagnose("target folder " + Quoted(folder) + " does not exist" + Where(folder));
  } else if (error == 0 && !entry.IsDirectory()) {
    Diagnose("target folder " + Quoted(folder) + " is not a folder");
  } else {
    // A folder that may not be searched fails the lookup of anything in it.
    os::EntryInfo inside;
    if (error == 0) error = env.LookUp(folder + os::kPathSeparator + ".", &inside);
    if (error != 0) {
      Diagnose("target folder " + Quoted(folder) +
               " cannot be searched: " + env.DescribeError(error));
    }
  }
}

}  // namespace quendral
