/*
 * Settles the feed's settings once the text keys are read: takes the number of entries and decides
 * whether a feed is written at all. An empty settings.feed is the sign for no feed, so it is
 * tested first, and a mistake that rules the feed out ends by clearing it.
 */
#include "filespec/feed_options.h"

#include <string>

#include "base/console.h"
#include "filespec/filespec_checks.h"
#include "filespec/options.h"
#include "filespec/sections.h"
#include "folder/url.h"

namespace quendral {

namespace {

constexpr std::string_view kFeedKeys[] = {"feed_entries", "feed_url", "feed_title"};

// Whether the feed is another file of the run, which it would overwrite:
// told on standard error.
bool FeedOverAFile(os::Env& env, const RunSettings& settings) {
  // The first match is the one named, so the order of this list decides when several settings
  // share one file.
  const RunFile other = SameFileAs(env, settings.feed,
                                   {{"page", &settings.PageName},
                                    {"template", &settings.TemplateName},
                                    {"filespec", &settings.FileSpecName},
                                    {"checksums", &settings.Checksums},
                                    {"checksums_cache", &settings.checksums_cache}});
  if (other.path == nullptr) return false;
  Diagnose(env, "feed " + Quoted(settings.feed) + " is the " + std::string(other.what) + " " +
                    Quoted(*other.path) + ": no feed is written; name another file");
  return true;
}

}  // namespace

void ReadFeedOptions(os::Env& env, const LineList& options, RunSettings& settings) {
  const std::string& name = settings.FileSpecName;
  const std::string in = " in [options] of " + Quoted(name);
  for (std::string_view key : kFeedKeys) {
    // Told separately for each key present, as none has an effect while the feed has no path.
    if (settings.feed.empty() && FindOption(env, options, key).has_value()) {
      Diagnose(env, Quoted(key) + in +
                        " changes nothing without \"feed\", which names the feed file: add "
                        "feed=FILE, or remove it");
    }
  }
  if (settings.feed.empty()) return;
  if (FindOption(env, options, "feed_entries").has_value()) {
    const std::string value = OptionSetting(env, options, "feed_entries");
    // IsCount is asked before the conversion, as std::stoul throws on text that holds no number.
    // Zero is refused too; the count already in the settings then stays, and the message names it.
    if (IsCount(value) && std::stoul(value) > 0) {
      settings.feed_entries = std::stoul(value);
    } else {
      Diagnose(env, "the value of \"feed_entries\"" + in + ", " + Quoted(value) +
                        ", is no count of entries: write a number from 1; the feed tells of " +
                        std::to_string(settings.feed_entries) + " files");
    }
  }
  const std::string example = " (such as https://example.org/downloads/)";
  // At most one reason is told: a missing address, then one that is not absolute, then a clash
  // with another file, whose lookups are made only for a usable address.
  if (settings.feed_url.empty()) {
    Diagnose(env, "\"feed\"" + in +
                      " needs feed_url=URL, the absolute address that the page's links resolve "
                      "against" +
                      example + ": no feed is written");
    settings.feed.clear();
  } else if (!IsAbsoluteUrl(settings.feed_url)) {
    Diagnose(env, "the value of \"feed_url\"" + in + ", " + Quoted(settings.feed_url) +
                      ", is no absolute address" + example + ": no feed is written");
    settings.feed.clear();
  } else if (FeedOverAFile(env, settings)) {
    settings.feed.clear();
  }
}

}  // namespace quendral
