#include "feed/atom_feed.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "base/publish_failure.h"
#include "base/version.h"
#include "folder/folder_names.h"
#include "folder/url.h"
#include "publish/whole_file.h"

namespace quendral {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` with each run of blanks one space, none at either end.
std::string JoinBlanks(std::string_view text) {
  std::string joined;
  for (std::size_t at = 0; at < text.size();) {
    if (!IsBlank(text[at])) {
      joined += text[at++];
      continue;
    }
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (!joined.empty() && at < text.size()) joined += ' ';
  }
  return joined;
}

// Text as XML character data or an attribute's value: markup escaped,
// beyond ASCII as character references, and what XML cannot carry (a
// control, a byte that is no UTF-8) as U+FFFD, as names are on the page.
void AppendXml(std::string& out, std::string_view text) { AppendNameAsText(out, text); }

// The position of `tag` ("<title" or "</title") in `text` from `from`,
// ignoring case, where a name ends after it; npos where none.
std::size_t FindTag(std::string_view text, std::string_view tag, std::size_t from) {
  for (std::size_t at = from; at + tag.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) {
      const char c = text[at + i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == tag[i];
    }
    if (!same) continue;
    const std::size_t end = at + tag.size();
    if (end == text.size() || text[end] == '>' || text[end] == '/' || IsBlank(text[end])) return at;
  }
  return std::string_view::npos;
}

// The address of a shown file's download: its link on the page, resolved
// against `base` (feed_url as an address holds it).
std::string DownloadUrl(const FeedRequest& request, std::string_view base, const ShownFile& file) {
  std::string link = request.server_dir + "/";
  // An upload's name is outside input: its link is escaped on the page.
  if (file.from == ShownFrom::kFolder && !IsPlainName(file.name)) {
    AppendNameAsLink(link, file.name);
  } else {
    link.append(file.name);
  }
  std::string reference;
  AppendAsUrl(reference, link);
  return ResolveReference(base, reference);
}

void AppendElement(std::string& out, std::string_view indent, std::string_view name,
                   std::string_view attributes, std::string_view text) {
  out.append(indent).append("<").append(name).append(attributes).append(">");
  AppendXml(out, text);
  out.append("</").append(name).append(">\n");
}

void AppendEntry(std::string& out, const ShownFile& file, const std::string& url) {
  const std::string updated = FormatUtcTime(file.stamp.last_write_ns);
  out.append("  <entry>\n");
  AppendElement(out, "    ", "title", "", file.name);
  out.append("    <link rel=\"alternate\" href=\"");
  AppendXml(out, url);
  out.append("\" length=\"").append(std::to_string(file.stamp.size)).append("\"/>\n");
  // New whenever the file is: another time or size is another release.
  std::string id(WithoutFragment(url));
  id.append("#modified-").append(std::to_string(file.stamp.last_write_ns));
  id.append("-bytes-").append(std::to_string(file.stamp.size));
  AppendElement(out, "    ", "id", "", id);
  AppendElement(out, "    ", "updated", "", updated);
  const std::string summary = JoinBlanks(file.description);
  if (!summary.empty()) AppendElement(out, "    ", "summary", " type=\"html\"", summary);
  out.append("  </entry>\n");
}

// Whether the file at `path` is this user's own and holds `bytes`: read
// only as far as they go, never through a link nor waiting.
bool AlreadyThere(os::Env& env, const std::string& path, std::string_view bytes) {
  std::unique_ptr<os::File> file;
  if (env.OpenFile(path, os::OpenMode::kOwnToRead, false, &file) != 0) return false;
  os::Ownership owner;
  if (file->Owner(&owner) != 0 || !owner.regular || !owner.own || owner.others_may_write ||
      owner.size != bytes.size()) {
    return false;
  }
  std::string read;
  constexpr os::ErrorNumber kEnough = -1;  // no platform's error
  const os::ErrorNumber error = file->ReadAll([&](std::string_view data) -> os::ErrorNumber {
    read.append(data.substr(0, bytes.size() + 1 - read.size()));
    return read.size() > bytes.size() ? kEnough : 0;
  });
  return error == 0 && read == bytes;
}

}  // namespace

std::optional<std::string> TemplateTitle(const LineList& template_lines) {
  std::string text;
  bool inside = false;
  for (std::size_t i = 0; i < template_lines.Count(); ++i) {
    std::string_view line = template_lines[i];
    if (!inside) {
      const std::size_t open = FindTag(line, "<title", 0);
      if (open == std::string_view::npos) continue;
      const std::size_t close = line.find('>', open);
      if (close == std::string_view::npos) return std::nullopt;  // a tag over lines: none
      line.remove_prefix(close + 1);
      inside = true;
    } else {
      text += '\n';
    }
    const std::size_t end = FindTag(line, "</title", 0);
    text.append(line.substr(0, end));
    if (end != std::string_view::npos) return JoinBlanks(text);
  }
  return std::nullopt;
}

std::string FormatUtcTime(std::int64_t ns) {
  constexpr std::int64_t kSecond = 1'000'000'000, kDay = 86'400;
  std::int64_t seconds = ns / kSecond;
  if (ns % kSecond < 0) --seconds;
  std::int64_t days = seconds / kDay;
  std::int64_t of_day = seconds % kDay;
  if (of_day < 0) {
    of_day += kDay;
    --days;
  }
  // Days to a civil date (the proleptic Gregorian calendar), in eras of 400 years.
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t day_of_era = days - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[160];  // room for any values the compiler can see
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60));
  return text;
}

std::string FormatAtomFeed(const FeedRequest& request, const ShownFiles& newest,
                           std::string_view version) {
  std::string base;
  AppendAsUrl(base, request.url);
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out.append("<feed xmlns=\"http://www.w3.org/2005/Atom\">\n");
  AppendElement(out, "  ", "title", request.title_is_html ? " type=\"html\"" : "", request.title);
  out.append("  <link rel=\"alternate\" type=\"text/html\" href=\"");
  AppendXml(out, base);
  out.append("\"/>\n");
  AppendElement(out, "  ", "id", "", WithoutFragment(base));
  // Its newest entry's time; with none, a time that stays as it is.
  AppendElement(out, "  ", "updated", "",
                FormatUtcTime(newest.empty() ? 0 : newest.front().stamp.last_write_ns));
  const std::string_view host = HostOf(base);
  out.append("  <author>\n");
  AppendElement(out, "    ", "name", "", host.empty() ? std::string_view(base) : host);
  out.append("  </author>\n");
  AppendElement(out, "  ", "generator", " version=\"" + std::string(version) + "\"", "Quendral");
  std::unordered_set<std::string> urls;  // two entries for one file: one entry
  for (const ShownFile& file : newest) {
    std::string url = DownloadUrl(request, base, file);
    if (!urls.insert(url).second) continue;
    AppendEntry(out, file, url);
  }
  out.append("</feed>\n");
  return out;
}

void PublishFeed(os::Env& env, const FeedRequest& request, ShownFiles& shown, bool publish) {
  KeepNewest(env, shown, request.entries);
  std::stable_sort(shown.begin(), shown.end(), [](const ShownFile& a, const ShownFile& b) {
    return a.stamp.last_write_ns > b.stamp.last_write_ns;
  });
  const std::string bytes = FormatAtomFeed(request, shown, QUENDRAL_VERSION);
  // A run over unchanged files leaves the feed as it was: readers that ask
  // whether it changed are told it did not.
  if (publish && AlreadyThere(env, request.path, bytes)) return;
  WholeFile feed(env, request.path, publish ? WholeFile::Mode::kPublish : WholeFile::Mode::kCheck);
  feed.Write(bytes);
  RaiseIfUnpublished(feed, feed.Commit(), "feed", request.path);
}

}  // namespace quendral
