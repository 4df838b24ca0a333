/*
 * Finds mistakes in a filespec and its settings and words each as a message that says what to
 * write instead. The Diagnose functions tell through the environment and change no setting, while
 * PageOverInput returns its message for the caller to use. Near misses are found by folding a name
 * to lower case without blanks and, failing that, by edit distance. DiagnoseFilespecText covers
 * the text, its headers and its keys; DiagnoseSettings covers the values once read, and its single
 * probe of the target folder also tells whether that folder answers slowly.
 */
#include "filespec/filespec_checks.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/wait_timer.h"
#include "filespec/options.h"
#include "filespec/run_settings.h"
#include "filespec/sections.h"
#include "folder/orders.h"
#include "os/path.h"

namespace quendral {

namespace {

// Letters folded to lower case, blanks and tabs dropped.
std::string Folded(std::string_view text) {
  std::string folded;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // bytes beyond ASCII are where char is signed.
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

// Levenshtein distance: the fewest insertions, deletions and replacements of one character that
// turn `a` into `b`. Only one row of the table is kept; row[j] is the distance from the part of
// `a` read so far to the first j characters of `b`. "serverdr" against "serverdir" gives 1; two
// neighbours swapped count as 2.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  // With nothing of `a` read yet, the first j characters of `b` cost j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Kept before it is overwritten: the next column needs the previous row's value as its
      // diagonal.
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Both separators and a drive letter count as absolute on every platform, so a Windows path read
// elsewhere gets no misleading "looked for in". An empty path counts as relative.
bool IsRelative(const std::string& path) {
  if (path.empty()) return true;
  if (path[0] == '/' || path[0] == '\\') return false;
  return !(path.size() >= 2 && path[1] == ':');  // a Windows drive
}

// " (looked for in FOLDER)" for a relative path.
std::string Where(os::Env& env, const std::string& path) {
  if (!IsRelative(path)) return "";
  // Without a known current folder the message simply goes without this part.
  std::string folder = env.CurrentFolder();
  return folder.empty() ? "" : " (looked for in " + folder + ")";
}

// Where "\" separates no folders, a word on a path not found that has one
// (a path written for Windows).
std::string BackslashHint(const std::string& path) {
  // On a platform whose separator is "\" the hint is left out, since the path is then written as
  // it should be.
  if (os::kPathSeparator != '/' || path.find('\\') == std::string::npos) return "";
  return "; \"\\\" separates no folders here: write \"/\"";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A header of `name` that blanks before its "[" keep from opening its
// section: the line is content, and the section's entries are lost.
void DiagnoseIndentedHeaders(os::Env& env, const std::string& name, std::string_view text) {
  // Visits each "[" of the text and walks back over the blanks before it to see whether they begin
  // the line.
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    std::size_t start = at;
    while (start > 0 && IsBlank(text[start - 1])) --start;
    // Passes over a bracket with no blank before it, and one with other text before it on its
    // line: in "a [x]" the walk back stops after the "a", while in "  [x]" it reaches the line's
    // start.
    if (start == at || (start > 0 && text[start - 1] != '\n')) continue;
    std::size_t end = text.find('\r', at);
    std::string_view line =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    // The same line without its leading blanks: for "  [x]" the bracket is 2 past the start, so 5
    // - 2 = 3 characters are left, "[x]".
    std::string_view header = text.substr(at, line.size() - (at - start));
    for (std::string_view section : kSectionNames) {
      if (MatchesPrefix(header, section, section.size())) {
        Diagnose(env,
                 "header " + Quoted(line) + " in " + Quoted(name) +
                     " opens no section: a header begins its line; remove the blanks before \"[\"");
      }
    }
  }
}

// The section a header that opens none was most likely meant for: its
// bracketed name within two slips of one; empty when none is that close.
std::string_view NearestSection(std::string_view folded) {
  std::string_view nearest;
  // One more than the two slips allowed, because the test below is strict: distances 0 to 2 pass.
  // On a tie the name listed first stays, as a later one must be closer.
  std::size_t best = 3;
  for (const auto& names : {std::span<const std::string_view>(kSectionNames),
                            std::span<const std::string_view>(kUploadSections)}) {
    for (std::string_view section : names) {
      const std::size_t distance = EditDistance(folded, section);
      if (distance < best) {
        best = distance;
        nearest = section;
      }
    }
  }
  return nearest;
}

// Each header gets one of three outcomes: it opens a section and nothing is told; it equals a
// section's name but for capitals or blanks, and the exact form is told; or it is near a name, and
// that one is suggested. A header close to none is passed over in silence.
void DiagnoseHeaders(os::Env& env, const std::string& name, const LineText& filespec) {
  ForEachHeader(filespec.WrittenForm(), [&](std::size_t, std::string_view line) {
    // Only the bracketed name is compared, not what follows it on the line. Without a "]" find
    // gives npos, which wraps to 0 when 1 is added, so the folded name is empty.
    std::string folded = Folded(line.substr(0, line.find(']') + 1));
    bool opens = false;
    for (const auto& names : {std::span<const std::string_view>(kSectionNames),
                              std::span<const std::string_view>(kUploadSections)}) {
      for (std::string_view section : names) {
        if (MatchesPrefix(line, section, section.size())) opens = true;
        // "[ Name ]" folds to "[name]" and so equals the section here, though the line as written
        // does not match it.
        if (folded == section && !MatchesPrefix(line, section, section.size())) {
          Diagnose(env, "header " + Quoted(line) + " in " + Quoted(name) +
                            " opens no section: " + Quoted(section) +
                            " is written exactly so, in lower case without blanks");
          opens = true;  // told
        }
      }
    }
    // Leaves the callback for this header only; the next header is still looked at.
    if (opens) return;
    // A stretch a header of its own keeps out may be meant; one a slip away
    // from a section hardly is.
    const std::string_view nearest = NearestSection(folded);
    if (nearest.empty()) return;
    Diagnose(env, "header " + Quoted(line) + " in " + Quoted(name) +
                      " opens no section, and its lines are read by none: did you mean " +
                      Quoted(nearest) + "? " +
                      (nearest == kDescribeSection || nearest == kLatestSection
                           ? std::string(kDescribeSection) + " describes uploads by pattern, " +
                                 std::string(kLatestSection) + " heads a section with the latest"
                           : "The sections are " + std::string(kOptionsSection) + " and the " +
                                 CountWord(kFileSections.size()) + " file sections " +
                                 FileSectionList()));
  });
}

// The first bytes of a file saved as UTF-16, which a Windows editor calls
// "Unicode": its byte-order mark, in either order.
bool IsUtf16(std::string_view text) {
  // A text shorter than two bytes gives a shorter substr, which equals neither mark.
  return text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF";
}

// Tells of keys that nothing reads. Lines that SplitOption does not take as an option are passed
// over.
void DiagnoseKeys(os::Env& env, const std::string& name, const LineList& options) {
  for (std::size_t i = 0; i < options.Count(); ++i) {
    std::string_view key, value;
    if (!SplitOption(options[i], &key, &value)) continue;
    bool known =
        std::any_of(std::begin(kOptionKeys), std::end(kOptionKeys),
                    [&](const OptionKey& k) { return env.KeysEqualIgnoringCase(key, k.name); });
    // A positive number means a file section's key with a valid number; 0 and negative results go
    // on, and are told apart below.
    if (known || SectionKeyNumber(env, key) > 0) continue;
    std::string text = "unknown key " + Quoted(key) + " in [options] of " + Quoted(name);
    // Negative: the stem is a section key's, but its number fits no section, so the fault is in
    // the number and no other key is suggested.
    if (SectionKeyNumber(env, key) < 0) {
      Diagnose(env, text + ": its number names no file section; write " + SectionNumberList());
      continue;
    }
    std::string likely = LikelyKey(key);
    if (!likely.empty()) {
      text += ": did you mean " + Quoted(likely) + "?";
      // Case alone would have matched above, so a key that equals the suggestion once folded
      // differs from it by blanks.
      if (Folded(key) == likely) text += " Blanks before \"=\" belong to the key.";
    }
    Diagnose(env, text);
  }
}

// A link is serverdir "/" name: blanks at the end of the value, or a "/"
// there, put them in every link.
void DiagnoseServerDir(os::Env& env, const std::string& name, const std::string& server_dir) {
  // An unset value is not told here, and front() and back() below need at least one character.
  if (server_dir.empty()) return;
  const std::string where = "the value of \"serverdir\" in [options] of " + Quoted(name) + ", " +
                            Quoted(server_dir) + ", ";
  // Blanks are told before a slash, and only one message is given. With blanks at both ends it
  // speaks of the beginning.
  if (IsBlank(server_dir.back()) || IsBlank(server_dir.front())) {
    Diagnose(env, where + (IsBlank(server_dir.front()) ? "begins" : "ends") +
                      " with a blank, which every link then holds (\"" + server_dir +
                      "/NAME\"); remove it");
  } else if (server_dir.back() == '/') {
    // For "/" alone the link becomes "//NAME", which a browser reads as the name of a host and not
    // as a path; hence the added words.
    Diagnose(env, where +
                      "ends with \"/\": a link is serverdir, \"/\" and the name, so every "
                      "link holds \"//\"" +
                      (server_dir == "/" ? " and leads to another server" : "") +
                      "; remove the last \"/\"");
  }
}

}  // namespace

// Quotes inside the text are not escaped: the result is for messages to people, not for parsing.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// Tries the surest match first: a key that differs only by capitals or blanks, then one within two
// slips, then a numbered section key. The exact pass has to finish before the loose one, or a
// similar key earlier in the list would win over the right one. Empty where nothing is close.
std::string LikelyKey(std::string_view key) {
  const std::string folded = Folded(key);
  for (const OptionKey& known : kOptionKeys) {
    if (folded == known.name) return std::string(known.name);
  }
  for (const OptionKey& known : kOptionKeys) {
    if (EditDistance(folded, known.name) <= 2) return std::string(known.name);
  }
  // A key of a file section: its number kept, the rest the nearest.
  const std::size_t digits = folded.find_last_not_of("0123456789") + 1;
  // Holds only where the key ends in digits: "abc12" gives digits = 3, the stem "abc" and the rest
  // "12". The number is carried over unchecked.
  if (digits < folded.size()) {
    const std::string_view stem = std::string_view(folded).substr(0, digits);
    for (std::string_view known : kSectionKeys) {
      if (EditDistance(stem, known) <= 2) return std::string(known) + folded.substr(digits);
    }
  }
  return std::string();
}

// Gives the section's number for a key such as a section key's stem followed by digits, -1 where
// the stem is known but the number names no section, and 0 where it is no such key at all. Callers
// must tell 0 from -1, since each leads to a different message.
int SectionKeyNumber(os::Env& env, std::string_view key) {
  const std::size_t digits = key.find_last_not_of("0123456789") + 1;
  // Digits alone, or an empty key, make npos + 1 = 0 and have no stem; a key without digits at its
  // end has no number.
  if (digits == 0 || digits == key.size()) return 0;
  const std::string_view stem = key.substr(0, digits);
  const bool known =
      std::any_of(std::begin(kSectionKeys), std::end(kSectionKeys),
                  [&](std::string_view k) { return env.KeysEqualIgnoringCase(stem, k); });
  if (!known) return 0;
  const int section = UnlistedSection(key.substr(digits));
  // UnlistedSection's 0 is turned into -1, as 0 here already means that the key is of another
  // kind.
  return section == 0 ? -1 : section;
}

void DiagnoseUnlistedValue(os::Env& env, const std::string& name, const std::string& value) {
  Diagnose(env, "the value of \"unlisted\" in [options] of " + Quoted(name) + ", " + Quoted(value) +
                    ", names no file section: write " + SectionNumberList() + " (1 for " +
                    std::string(kFileSections[0]) + ", 2 for " + std::string(kFileSections[1]) +
                    "...); no unlisted files are added");
}

void DiagnoseShapeWithoutUnlisted(os::Env& env, const std::string& name, std::string_view key) {
  // A key of [options], or a section of its own.
  const std::string what =
      key.substr(0, 1) == "[" ? std::string(key) + " of " : Quoted(key) + " in [options] of ";
  Diagnose(env, what + Quoted(name) +
                    " changes nothing without \"unlisted\", which adds the target folder's "
                    "files: add unlisted=N, or remove it");
}

// Builds the corrected value to show in the message: each run of commas and the blanks about it
// becomes one blank. "*.tmp, *.bak" comes out as "*.tmp *.bak", ready to be copied.
void DiagnoseCommaPatterns(os::Env& env, const std::string& name, const std::string& value) {
  std::string blanks;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != ',') {
      // No blank is added at the very start or after another blank, so ",a" gives "a" and "a,,b"
      // gives "a b".
      blanks += value[at];
    } else if (!blanks.empty() && blanks.back() != ' ') {
      blanks += ' ';
    }
    // Skips the blanks after the comma. The loop stops on the last of them, and the outer ++at
    // then moves to the next pattern.
    if (value[at] == ',') {
      while (at + 1 < value.size() && (value[at + 1] == ' ' || value[at + 1] == '\t')) ++at;
    }
  }
  Diagnose(env, "the value of \"unlisted_ignore\" in [options] of " + Quoted(name) + ", " +
                    Quoted(value) +
                    ", joins its patterns with commas, and a comma is part of a pattern, so they "
                    "leave out no file they mean to: separate them with blanks, as in "
                    "unlisted_ignore=" +
                    blanks);
}

void DiagnoseMinAge(os::Env& env, const std::string& name, const std::string& value) {
  Diagnose(env, "the value of \"unlisted_min_age\" in [options] of " + Quoted(name) + ", " +
                    Quoted(value) +
                    ", is no whole number of seconds (0 to 999999999): no upload is held back");
}

void DiagnoseCacheWithoutChecksums(os::Env& env, const std::string& name) {
  Diagnose(env, "\"checksums_cache\" in [options] of " + Quoted(name) +
                    " changes nothing without \"checksums\", which names the sums file: add "
                    "checksums=FILE, or remove it");
}

// The key is a parameter so that the message names the one that was written.
void DiagnoseUnlistedOrder(os::Env& env, const std::string& name, const std::string& value,
                           std::string_view key) {
  Diagnose(env, "the value of " + Quoted(key) + " in [options] of " + Quoted(name) + ", " +
                    Quoted(value) + ", names no order: write " + OrderWords(", ", " or ") +
                    "; the files are added in order of names");
}

void DiagnoseUnlistedLinks(os::Env& env, const std::string& name, const std::string& value) {
  Diagnose(env, "the value of \"unlisted_symlinks\" in [options] of " + Quoted(name) + ", " +
                    Quoted(value) +
                    ", is none of owner, all or none: links are added where their owner owns "
                    "what they lead to (owner)");
}

// `entry` is the result of a lookup already made; a folder is told apart from an absent file, as a
// hint on where it was looked for would not help there.
void DiagnoseMissingFilespec(os::Env& env, const std::string& name, const os::EntryInfo& entry) {
  if (entry.found && entry.IsDirectory()) {
    Diagnose(env, "filespec " + Quoted(name) + " is a folder, not a file");
    return;
  }
  Diagnose(env, "filespec " + Quoted(name) + " not found" + Where(env, name) + BackslashHint(name));
}

void DiagnoseFilespecText(os::Env& env, const std::string& name, const LineText& filespec,
                          const LineList& options) {
  // A mark before a comment or an entry line hides nothing: those lines
  // count for no section before the first header anyway.
  if (filespec.WrittenForm().substr(0, 4) == "\xEF\xBB\xBF[") {
    Diagnose(env, Quoted(name) +
                      " starts with a UTF-8 byte-order mark, which hides the header on its first "
                      "line; remove it with: sed -i '1s/^\\xEF\\xBB\\xBF//' " +
                      Quoted(name));
  }
  // Telling of UTF-16 ends nothing: the checks below still run over the same bytes.
  DiagnoseUtf16(env, "filespec", name, filespec.WrittenForm());
  DiagnoseHeaders(env, name, filespec);
  DiagnoseIndentedHeaders(env, name, filespec.WrittenForm());
  DiagnoseKeys(env, name, options);
}

void DiagnoseUtf16(os::Env& env, std::string_view what, const std::string& name,
                   std::string_view text) {
  if (!IsUtf16(text)) return;
  Diagnose(env, std::string(what) + " " + Quoted(name) +
                    " is saved as UTF-16 (\"Unicode\" in a Windows editor), which quendral does "
                    "not read: save it as UTF-8 or in the system's code page (\"ANSI\"), or "
                    "convert it with: iconv -f UTF-16 -t UTF-8 " +
                    Quoted(name) + " > converted.txt");
}

std::string PageOverInput(os::Env& env, const RunSettings& settings) {
  // By identity: the same file through a link or another path is told too.
  const std::pair<std::string_view, const std::string*> inputs[] = {
      {"template", &settings.TemplateName}, {"filespec", &settings.FileSpecName}};
  for (const auto& [what, input] : inputs) {
    // Unset names are passed over before any lookup is made.
    if (settings.PageName.empty() || input->empty() ||
        !os::SameEntry(env, settings.PageName, *input)) {
      continue;
    }
    // The first input that matches is returned, so where template and filespec are one file the
    // template is named.
    return "page " + Quoted(settings.PageName) + " is the " + std::string(what) + " " +
           Quoted(*input) + ": the page would replace the " + std::string(what) +
           ", so nothing is written; name another page";
  }
  return "";
}

// Gives the first of `others` that is the file at `path`; a null path in the result means none.
// The result points at the caller's own strings, so they must outlive it, and no entry of `others`
// may hold a null pointer.
RunFile SameFileAs(os::Env& env, const std::string& path, std::initializer_list<RunFile> others) {
  if (path.empty()) return RunFile{"", nullptr};
  for (const RunFile& other : others) {
    // Compares addresses, not text: a caller may list all its settings, the one being checked
    // included, without that one matching itself. Another setting with the same text still counts
    // as a clash.
    if (other.path->empty() || other.path == &path) continue;
    // By identity where both are there, by the path where one is not yet.
    if (*other.path == path || os::SameEntry(env, path, *other.path)) return other;
  }
  return RunFile{"", nullptr};
}

bool ChecksumsOverwriteAFile(os::Env& env, const RunSettings& settings) {
  // The sums file is checked first, then its cache, against the same list. The sums file stands in
  // the list for the cache's sake and is passed over by its address when it is the one checked. An
  // unset path matches nothing.
  for (const RunFile written : {RunFile{"checksums", &settings.Checksums},
                                RunFile{"checksums_cache", &settings.checksums_cache}}) {
    const RunFile other = SameFileAs(env, *written.path,
                                     {{"page", &settings.PageName},
                                      {"template", &settings.TemplateName},
                                      {"filespec", &settings.FileSpecName},
                                      {"checksums", &settings.Checksums}});
    if (other.path == nullptr) continue;
    Diagnose(env, std::string(written.what) + " " + Quoted(*written.path) + " is the " +
                      std::string(other.what) + " " + Quoted(*other.path) +
                      ": no checksums are written; name another file");
    // One clash settles it, so a second one is not told until the first is mended.
    return true;
  }
  return false;
}

// Tells of all the settings' faults it finds and does not stop at the first. The result is no
// verdict on them: it is true only where the target folder can be searched and its lookup waited
// for a round trip.
bool DiagnoseSettings(os::Env& env, const RunSettings& settings, const std::string& named_template,
                      os::ErrorNumber template_error) {
  const std::string& name = settings.FileSpecName;
  // A template that was named but left TemplateName empty could not be read; the error is added
  // where there is one.
  if (!named_template.empty() && settings.TemplateName.empty()) {
    std::string reason = template_error != 0 ? ": " + env.DescribeError(template_error) : "";
    Diagnose(env, "cannot read template " + Quoted(named_template) + Where(env, named_template) +
                      reason + BackslashHint(named_template));
  }
  for (const OptionKey& option : kOptionKeys) {
    if (!option.required) continue;
    // A template named but unreadable was told above.
    const std::string_view key = option.name;
    // The template is judged by the name as written, because TemplateName is empty after a failed
    // read and would be told as missing as well.
    const std::string* value = option.setting == &RunSettings::TemplateName
                                   ? &named_template
                                   : &(settings.*option.setting);
    // Emptiness is tested first, as front() and back() are undefined on an empty string.
    if (value->empty()) {
      Diagnose(env, "no " + Quoted(key) + " with a value in [options] of " + Quoted(name) +
                        " (required)");
    } else if (IsBlank(value->front()) || IsBlank(value->back())) {
      Diagnose(env, "the value of " + Quoted(key) + " in [options] of " + Quoted(name) + ", " +
                        Quoted(*value) + ", " + (IsBlank(value->front()) ? "begins" : "ends") +
                        " with a blank: all after \"=\" is the value, blanks too; remove them");
    }
  }
  DiagnoseServerDir(env, name, settings.ServerDir);
  const std::string page_folder = os::NamedFolderOf(settings.PageName);
  os::EntryInfo page_entry;
  // Only a folder surely absent is told: a lookup that itself fails says nothing here, and a page
  // named without a folder needs no check.
  if (!page_folder.empty() &&
      env.LookUp(page_folder, os::kNoFolderName, os::Ask::kFacts, &page_entry) == 0 &&
      !page_entry.found) {
    Diagnose(env, "the folder of page " + Quoted(settings.PageName) + ", " + Quoted(page_folder) +
                      ", does not exist" + Where(env, page_folder) + "; no folder is made" +
                      BackslashHint(page_folder));
  }
  const std::string& folder = settings.TargetDir;
  // Without a folder there is nothing to look up or to time.
  if (folder.empty()) return false;
  // One lookup where all is well: "." in a folder that may be searched. Only
  // when it fails is the folder itself looked up, to tell why; on a network
  // share each lookup is a round trip before the first file, and this one
  // shows whether it is.
  os::EntryInfo entry;
  os::EntryInfo inside;
  const WaitTimer timer(env);
  const std::string dot = folder + os::kPathSeparator + ".";
  if (env.LookUp(dot, os::kNoFolderName, os::Ask::kKind, &inside) == 0 && inside.found) {
    // Read straight after the one lookup, so that the time of the later ones never counts.
    return timer.Waited();
  }
  // From here on the result is false whatever is found; these lookups serve only to word the
  // reason.
  os::ErrorNumber error = env.LookUp(folder, os::kNoFolderName, os::Ask::kFacts, &entry);
  if (error == 0 && !entry.found) {
    Diagnose(env, "target folder " + Quoted(folder) + " does not exist" + Where(env, folder) +
                      BackslashHint(folder));
  } else if (error == 0 && !entry.IsDirectory()) {
    Diagnose(env, "target folder " + Quoted(folder) + " is not a folder");
  } else {
    // A folder that may not be searched fails the lookup of anything in it.
    if (error == 0) error = env.LookUp(dot, os::kNoFolderName, os::Ask::kKind, &inside);
    // Holds the failure of either lookup, of the folder itself or of "." in it. Where neither
    // fails, no reason is known and none is told.
    if (error != 0) {
      Diagnose(env, "target folder " + Quoted(folder) +
                        " cannot be searched: " + env.DescribeError(error));
    }
  }
  return false;
}

}  // namespace quendral
