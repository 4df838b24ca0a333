// The feed of new releases ("feed" in [options]): the newest files the
// page shows as an Atom 1.0 feed (RFC 4287), published whole before the
// page, and written only where its bytes change.
#ifndef QUENDRAL_FEED_ATOM_FEED_H_
#define QUENDRAL_FEED_ATOM_FEED_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "folder/shown_files.h"
#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

struct FeedRequest {
  std::string path;  // where it is published
  std::size_t entries = 20;
  // The absolute address that the page's links resolve against: the
  // feed's own id, and its link to the page.
  std::string url;
  std::string server_dir;  // the page's links are it, "/" and the name
  std::string title;
  bool title_is_html = false;  // the template's <title>, HTML text
};

// The text of the first <title> element of a template, its blanks (line
// ends too) joined into one: HTML text. None where it has no <title>.
std::optional<std::string> TemplateTitle(const LineList& template_lines);

// "2027-01-05T02:07:30Z": the time, nanoseconds since 1970, to the second
// (RFC 3339, UTC).
std::string FormatUtcTime(std::int64_t ns);

// The feed's bytes: `newest`, newest first, as its entries.
std::string FormatAtomFeed(const FeedRequest& request, const ShownFiles& newest,
                           std::string_view version);

// Publishes the feed of the newest `request.entries` of `shown` (which it
// reorders) at `request.path`, unless the feed there, this user's own,
// already holds these bytes; a check (`publish` false) asks only whether
// it could be published. A failure to publish is raised as the page's is.
void PublishFeed(os::Env& env, const FeedRequest& request, ShownFiles& shown, bool publish);

}  // namespace quendral

#endif  // QUENDRAL_FEED_ATOM_FEED_H_
