/*
 * Tests the Atom feed from its parts up to the published file: time stamps, the title taken from a
 * template, the XML text, and then PublishFeed writing to the fake file system. Shown and Request
 * build the inputs that the formatting and publishing tests share. The formatting tests search the
 * feed's text or compare it whole; the publishing tests read the file back and use its identity to
 * tell a rewrite from a file left alone.
 */
#include "feed/atom_feed.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

// Fractions round down, before 1970 too: -1 ns is the last second of 1969, not second 0.
// INT64_MIN, about -9223372036.85 s, so becomes second -9223372037, which ends in :43; cutting the
// fraction off would give :44.
TEST(FormatUtcTimeTest, GivesTheSecondInUtc) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999'999'999, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
      {1'799'115'472'881'723'437, "2027-01-05T02:17:52Z"},
      {-2'208'988'800'000'000'000, "1900-01-01T00:00:00Z"},
      {INT64_MAX, "2262-04-11T23:47:16Z"},
      {INT64_MIN, "1677-09-21T00:12:43Z"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(FormatUtcTime(ns), text) << ns;
}

// The tag matches in any case and with attributes, but "titles" is another tag. A title over
// several lines is joined with single blanks, and its entities stay as written, so the result is
// still HTML. Without a closed title there is none, which differs from an empty one.
TEST(TemplateTitleTest, GivesTheFirstTitlesTextItsBlanksJoined) {
  const std::pair<LineList, std::optional<std::string>> cases[] = {
      {{"<html><head><title>Downloads</title></head>"}, "Downloads"},
      {{"<TITLE lang=\"en\">  Tools &amp; more </Title>"}, "Tools &amp; more"},
      {{"<head>", "<title>", "  Our", "  downloads", "</title>"}, "Our downloads"},
      {{"<titles>no</titles>", "<title>yes</title>"}, "yes"},
      {{"<html>", "<body>****1</body>"}, std::nullopt},
      {{"<title>never closed"}, std::nullopt},
  };
  for (const auto& [lines, title] : cases) EXPECT_EQ(TemplateTitle(lines), title);
}

ShownFile Shown(std::string_view name, std::int64_t seconds, std::uint64_t size,
                ShownFrom from = ShownFrom::kFolder, std::string_view description = "") {
  ShownFile file;
  file.name = name;
  file.description = description;
  file.from = from;
  file.stamp.size = size;
  // The stamp counts nanoseconds: 1'798'000'000 s becomes 1798000000000000000, the number seen in
  // the entry's id below.
  file.stamp.last_write_ns = seconds * 1'000'000'000;
  return file;
}

FeedRequest Request() {
  FeedRequest request;
  request.path = "files.atom";
  request.url = "https://example.org/downloads/";
  request.server_dir = "files";
  request.title = "Downloads";
  return request;
}

// Compared whole, so that order, indentation and line ends count too. The author's name is the
// host of the feed's url, and the description, HTML already, is escaped once and marked
// type="html" for readers to decode back.
TEST(FormatAtomFeedTest, WritesTheFeedAndAnEntryPerFile) {
  const ShownFiles files = {
      Shown("app-1.2.zip", 1'798'000'000, 1234, ShownFrom::kEntry, "The <b>new</b> release")};
  EXPECT_EQ(
      FormatAtomFeed(Request(), files, "9.9"),
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "  <title>Downloads</title>\n"
      "  <link rel=\"alternate\" type=\"text/html\" href=\"https://example.org/downloads/\"/>\n"
      "  <id>https://example.org/downloads/</id>\n"
      "  <updated>2026-12-23T04:26:40Z</updated>\n"
      "  <author>\n"
      "    <name>example.org</name>\n"
      "  </author>\n"
      "  <generator version=\"9.9\">Quendral</generator>\n"
      "  <entry>\n"
      "    <title>app-1.2.zip</title>\n"
      "    <link rel=\"alternate\" href=\"https://example.org/downloads/files/app-1.2.zip\" "
      "length=\"1234\"/>\n"
      "    <id>https://example.org/downloads/files/app-1.2.zip#modified-"
      "1798000000000000000-bytes-1234</id>\n"
      "    <updated>2026-12-23T04:26:40Z</updated>\n"
      "    <summary type=\"html\">The &lt;b&gt;new&lt;/b&gt; release</summary>\n"
      "  </entry>\n"
      "</feed>\n");
}

// Whoever uploads names the files: no name makes markup, and none a
// character that XML cannot carry.
TEST(FormatAtomFeedTest, NamesAreTextAndTheirLinksEscaped) {
  struct Case {
    const char* name;
    const char* title;
    const char* link;
  };
  // The title replaces what XML cannot carry (control characters, broken UTF-8, U+FFFE) by
  // &#xFFFD;, while the link keeps the name's true bytes, percent-encoded, so that it still leads
  // to the file. "&amp;" in a name is five plain characters and is escaped again; "#" and "?" are
  // encoded, or the link would end its path there.
  const Case cases[] = {
      {"<b>&amp;\".zip", "&lt;b&gt;&amp;amp;&quot;.zip", "files/%3Cb%3E%26amp%3B%22.zip"},
      {"caf\xC3\xA9.zip", "caf&#xE9;.zip", "files/caf%C3%A9.zip"},
      {"bell\x07\x1B.zip", "bell&#xFFFD;&#xFFFD;.zip", "files/bell%07%1B.zip"},
      {"latin1 \xE9.zip", "latin1 &#xFFFD;.zip", "files/latin1%20%E9.zip"},
      {"non\xEF\xBF\xBE.zip", "non&#xFFFD;.zip", "files/non%EF%BF%BE.zip"},
      {"#1?.zip", "#1?.zip", "files/%231%3F.zip"},
  };
  for (const Case& c : cases) {
    const std::string feed = FormatAtomFeed(Request(), {Shown(c.name, 1, 1)}, "1");
    EXPECT_NE(feed.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << feed;
    EXPECT_NE(feed.find(std::string("href=\"https://example.org/downloads/") + c.link + "\""),
              std::string::npos)
        << feed;
  }
}

// ShownFrom::kEntry marks a link the filespec's author wrote: its "&" stays an ampersand, escaped
// just for XML, where a name from the folder gets %26. The "../" climbs out of downloads/ before
// the link is written. A title that is HTML gets its "&amp;" escaped once more under type="html".
TEST(FormatAtomFeedTest, AnEntrysLinkIsTheAuthorsAndItsTitleAsText) {
  FeedRequest request = Request();
  request.server_dir = "../dl files";
  request.title = "A &amp; B";
  request.title_is_html = true;
  const std::string feed =
      FormatAtomFeed(request, {Shown("sub/a&b.zip", 1, 1, ShownFrom::kEntry)}, "1");
  EXPECT_NE(feed.find("<title type=\"html\">A &amp;amp; B</title>"), std::string::npos);
  EXPECT_NE(feed.find("<title>sub/a&amp;b.zip</title>"), std::string::npos);
  EXPECT_NE(feed.find("href=\"https://example.org/dl%20files/sub/a&amp;b.zip\""), std::string::npos)
      << feed;
}

TEST(FormatAtomFeedTest, AnEntryIsNewWhenItsFileChanges) {
  const auto id = [](const ShownFile& file) {
    const std::string feed = FormatAtomFeed(Request(), {file}, "1");
    // The feed has an id of its own ahead of the entries, so the search starts from the first
    // entry.
    const std::size_t at = feed.find("<id>", feed.find("<entry>"));
    return feed.substr(at, feed.find("</id>", at) - at);
  };
  const ShownFile file = Shown("a.zip", 100, 10);
  ShownFile later = file;
  // One nanosecond is less than <updated> can show, so the id must hold the full stamp.
  later.stamp.last_write_ns += 1;
  ShownFile larger = file;
  larger.stamp.size += 1;
  EXPECT_EQ(id(file), id(Shown("a.zip", 100, 10)));
  EXPECT_NE(id(file), id(later));
  EXPECT_NE(id(file), id(larger));
}

// Two entries that lead to one download are one entry of the feed.
TEST(FormatAtomFeedTest, NoLinkIsToldTwice) {
  // Both names resolve to .../downloads/files/a.zip, as "./" drops out, so duplicates are judged
  // by the resolved link and not by the name.
  const std::string feed = FormatAtomFeed(
      Request(),
      {Shown("a.zip", 2, 1, ShownFrom::kEntry), Shown("./a.zip", 2, 1, ShownFrom::kEntry)}, "1");
  EXPECT_EQ(feed.find("<entry>", feed.find("<entry>") + 1), std::string::npos) << feed;
}

// The time is fixed rather than the clock's, so that an empty feed has the same bytes on every run
// and need not be rewritten.
TEST(FormatAtomFeedTest, AFeedOfNoFileKeepsOneTime) {
  const std::string feed = FormatAtomFeed(Request(), {}, "1");
  EXPECT_NE(feed.find("<updated>1970-01-01T00:00:00Z</updated>"), std::string::npos);
  EXPECT_EQ(feed.find("<entry>"), std::string::npos);
}

class PublishFeedTest : public ::testing::Test {
 protected:
  FakeEnv env_;
  std::string Feed() const { return env_.files.at("files.atom").content; }
  // Stands for the file as written: it stays while the file is left alone and changes once the
  // feed is written anew.
  std::uint64_t Identity() const { return env_.files.at("files.atom").identity; }
  ShownFiles Files() {
    return {Shown("old.zip", 10, 1), Shown("new.zip", 30, 2), Shown("mid.zip", 20, 3)};
  }
};

TEST_F(PublishFeedTest, PublishesTheNewestFirstAndNothingWhereTheBytesAreThere) {
  FeedRequest request = Request();
  // Room for two of the three files: new.zip (30 s) and mid.zip (20 s) go in, in that order, and
  // old.zip (10 s) is left out.
  request.entries = 2;
  ShownFiles files = Files();
  PublishFeed(env_, request, files, true);
  const std::string feed = Feed();
  const std::size_t first = feed.find("new.zip"), second = feed.find("mid.zip");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(feed.find("old.zip"), std::string::npos);
  const std::uint64_t published = Identity();
  files = Files();
  PublishFeed(env_, request, files, true);
  EXPECT_EQ(Identity(), published);  // the same bytes: not written again
  files = Files();
  // files[0] is old.zip: at 40 s it becomes the newest, so the feed now holds old.zip and then
  // new.zip, and its bytes differ.
  files[0].stamp.last_write_ns = 40'000'000'000;
  PublishFeed(env_, request, files, true);
  EXPECT_NE(Identity(), published);
  EXPECT_LT(Feed().find("old.zip"), Feed().find("new.zip"));
}

TEST_F(PublishFeedTest, AFeedThatCannotBeWrittenIsTheRunsFailure) {
  // A folder already has the feed's name, so the file cannot be created.
  env_.AddDirectory("files.atom");
  ShownFiles files = Files();
  EXPECT_THROW(PublishFeed(env_, Request(), files, true), EFCreateError);
}

}  // namespace
}  // namespace quendral
