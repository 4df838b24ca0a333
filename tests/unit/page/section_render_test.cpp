#include "page/section_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "filespec/run_settings.h"
#include "lines/line_file.h"
#include "support/fake_env.h"
#include "support/golden.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

std::string InFiles(std::string_view name) {
  return "files" + std::string(1, os::kPathSeparator) + std::string(name);
}

using ::quendral::testing::Golden;

class RenderSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.TargetDir = "files";
    settings_.ServerDir = "dl";
    env().AddDirectory("files");
    env().AddFile(InFiles("a.zip"), std::string(12345, 'x'));
    env().AddFile(InFiles("b.txt"), "tiny");
    // Leading blanks and HTML characters belong to the name: entries must give them exactly to
    // find these two files.
    env().AddFile(InFiles("  padded.zip"), "");
    env().AddFile(InFiles("<&\">.zip"), "");
  }

  FakeEnv& env() { return env_; }

  RunSettings settings_;

  // The page after a line "before" and the rows of a section of `lines`.
  std::string Render(std::initializer_list<std::string_view> lines) {
    LineText filespec;
    filespec.Append("[files]");
    for (std::string_view line : lines) filespec.Append(line);
    PageWriter page;
    // A line that is there already shows that rows are appended after it, and leaves an empty
    // section visible as "before" alone.
    page.Append("before");
    RenderSection(page, console_, FindSections(filespec, {"[files]"})[0], Inputs());
    return std::string(page.Text().Bytes());
  }

  RowInputs Inputs() { return RowInputs{env(), settings_, dates_, {}}; }

  FakeEnv env_;
  ConsoleStream console_{env_};
  const DateLocale dates_{};
};

TEST_F(RenderSectionTest, WritesTheExactHeaderAndRowBytes) {
  EXPECT_EQ(Render({"Downloads", "a.zip|The A archive"}),
            "before\r\n"
            "  <!-- New section:Downloads -->\r\n"
            "  <tr>\r\n"
            "    <td valign=\"middle\" class=\"sectionheader\" colspan=\"3\" width=\"25%\">"
            "Downloads\r\n"
            "    </td>\r\n"
            "  </tr>\r\n"
            "  <!-- New file:a.zip -->\r\n"
            "  <tr>\r\n"
            "    <td valign=\"middle\" class=\"odd\" width=\"25%\">\r\n"
            "    <a href=\"dl/a.zip\">a.zip</a>&nbsp&nbsp12KB\r\n"
            "    </td>\r\n"
            "    <td align=\"center\" valign=\"top\" class=\"even\" width=\"15%\">\r\n"
            "5/Mar/2004\r\n"
            "    </td>\r\n"
            "    <td valign=\"top\" class=\"odd\" width=\"60%\">\r\n"
            "The A archive\r\n"
            "    </td>\r\n"
            "  </tr>\r\n");
  EXPECT_EQ(env().standard_output, "");
}

TEST_F(RenderSectionTest, TurnsEachEntryIntoARowOrAConsoleLine) {
  // "H" is the heading, and the ten entries after it give a row or, for the last four, a console
  // line. A name ends at the first bar and keeps its blanks, so "a.zip " misses the file "a.zip";
  // "|no name" has an empty name.
  EXPECT_EQ(Render({"H", "b.txt", "b.txt|", "a.zip|first|second", "a.zip|| skipped",
                    "  padded.zip| spaced ", "<&\">.zip|<b>&amp;\"", "|no name",
                    "gone.zip|Was here", "a.zip ", "."}),
            Golden("entry_kinds.html"));
  // console_ holds its lines back, so the fake sees them only after this. Each repeats the whole
  // entry, with bar and description.
  console_.Flush();
  EXPECT_EQ(env().standard_output,
            "OI! This file doesn't exist - |no name\r\n"
            "OI! This file doesn't exist - gone.zip|Was here\r\n"
            "OI! This file doesn't exist - a.zip \r\n"
            "OI! This file doesn't exist - .\r\n");  // the folder itself
}

TEST_F(RenderSectionTest, HeadingIsUsedWholeAndDuplicatesRepeat) {
  EXPECT_EQ(Render({"Tools | <b>&</b>", "b.txt|x", "b.txt|x"}),
            Golden("heading_and_duplicates.html"));
}

TEST_F(RenderSectionTest, HeadingOnlyGivesTheHeaderAndEmptyGivesNothing) {
  EXPECT_EQ(Render({"Only a heading"}), Golden("heading_only.html"));
  EXPECT_EQ(Render({}), "before\r\n");
}

TEST_F(RenderSectionTest, EmptyServerDirMakesLinksStartWithASlash) {
  settings_.ServerDir = "";
  LineList page;
  SplitLines(page, Render({"H", "b.txt"}));
  // Index 9 is the link: "before" is 0, the section header takes 1 to 5, and the file comment, row
  // start and cell start take 6 to 8.
  EXPECT_EQ(page[9], "    <a href=\"/b.txt\">b.txt</a>&nbsp&nbsp4 bytes");
}

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Two short sections shown by many markers, in an order a template may
// give; "b.zip" exists only in the second.
class MarkedRowsTest : public RenderSectionTest {
 protected:
  void SetUp() override {
    RenderSectionTest::SetUp();
    env().AddFile(InFiles("b.zip"), "bb");
    filespec_.Append("[files]");
    filespec_.Append("First");
    // The files at i = 0, 5, 10 and 15 are missing, so the section counts 16 found of 20 listed.
    for (int i = 0; i < 20; ++i) filespec_.Append(i % 5 == 0 ? "gone.zip|x" : "a.zip|A file");
    filespec_.Append("[files2]");
    filespec_.Append("Second");
    filespec_.Append("b.txt|x");
    filespec_.Append("b.zip|y");
    // "[x]" is not in the filespec; its empty pieces become cut_[2], which counts 0/0.
    for (const SectionText& section : FindSections(filespec_, {"[files]", "[files2]", "[x]"})) {
      cut_.push_back(CutSection(section));
    }
  }

  // The page and console of markers of sections `order` (0, 1, 2: no such
  // section) with `processors` processors; `failure` the first one raised.
  std::string Render(const std::vector<int>& order, unsigned processors,
                     std::string* failure = nullptr) {
    env().processors = processors;
    std::vector<const SectionPieces*> markers;
    for (int i : order) markers.push_back(&cut_[static_cast<std::size_t>(i)]);
    PageWriter page;
    const std::size_t started_before = env().threads_started;
    RowsAhead ahead(env());
    {
      MarkedRows rows(ahead, markers, Inputs());
      try {
        for (std::size_t i = 0; i < markers.size(); ++i) {
          RenderedCount count = rows.RenderNext(page, console_);
          page.Append("counted " + std::to_string(count.found) + "/" +
                      std::to_string(count.listed));
        }
      } catch (const std::exception& e) {
        if (failure != nullptr) *failure = e.what();
      }
    }
    workers_ = env().threads_started - started_before;
    console_.Flush();
    std::string console = std::exchange(env().standard_output, "");
    return std::string(page.Text().Bytes()) + "console:\n" + console;
  }

  LineText filespec_;
  std::vector<SectionPieces> cut_;
  std::size_t workers_ = 0;
};

TEST_F(MarkedRowsTest, ManyMarkersOfShortSectionsAreMadeAheadAsOneThreadWouldMakeThem) {
  std::vector<int> order;
  // The sections are mixed: i = 3 takes section 1 and i = 5 section 2; at i = 38 both conditions
  // hold and the first wins.
  for (int i = 0; i < 200; ++i) order.push_back(i % 7 == 3 ? 1 : i % 11 == 5 ? 2 : 0);
  const std::string alone = Render(order, 1);
  EXPECT_EQ(workers_, 0u);
  EXPECT_EQ(Render(order, 4), alone);
  EXPECT_EQ(workers_, 4u);  // though no one section is long enough for them
  EXPECT_NE(alone.find("counted 16/20\r\n"), std::string::npos);
  EXPECT_NE(alone.find("counted 2/2\r\n"), std::string::npos);
  EXPECT_NE(alone.find("counted 0/0\r\n"), std::string::npos);
}

TEST_F(MarkedRowsTest, AFailureInALaterMarkerShowsAllBeforeItAndNothingAfter) {
  // A denied lookup raises, where a file not found would only give a console line. "b.zip" is the
  // second entry of section 1, so the row of "b.txt" comes before the failure.
  env().Fail(FakeEnv::Op::kLookUp, FakeEnv::kDenied, InFiles("b.zip"));
  std::vector<int> order(300, 0);
  order[250] = 1;
  std::string alone_failure, failure;
  const std::string alone = Render(order, 1, &alone_failure);
  EXPECT_EQ(Render(order, 4, &failure), alone);
  EXPECT_EQ(failure, alone_failure);
  EXPECT_FALSE(failure.empty());
  // The 250 markers before it whole, its row before the failing entry, and
  // nothing after that.
  const std::size_t failed = alone.find("  <!-- New section:Second -->");
  EXPECT_EQ(Count(alone.substr(0, failed), "counted 16/20\r\n"), 250u);
  EXPECT_NE(alone.find("b.txt</a>", failed), std::string::npos);
  EXPECT_EQ(alone.find("b.zip</a>"), std::string::npos);
  // The throw comes before the marker's own count and ends the loop, so no "counted" line may
  // follow.
  EXPECT_EQ(alone.find("counted", failed), std::string::npos);
}

// A long section on a file system whose lookups wait, and on one where
// they are the processors' work.
class WorkerCountTest : public RenderSectionTest {
 protected:
  std::string Render(unsigned processors, std::chrono::microseconds wait, int entries = 20000,
                     bool found_waiting = false) {
    env().processors = processors;
    env().lookup_wait = wait;
    LineText filespec;
    filespec.Append("[files]");
    filespec.Append("Many");
    for (int i = 0; i < entries; ++i) filespec.Append(i % 9 == 0 ? "gone.zip" : "b.txt");
    const SectionPieces cut = CutSections(FindSections(filespec, {"[files]"}))[0];
    PageWriter page;
    const std::size_t started_before = env().threads_started;
    RowsAhead ahead(env(), found_waiting);
    {
      MarkedRows rows(ahead, {&cut}, Inputs());
      rows.RenderNext(page, console_);
    }
    workers_ = env().threads_started - started_before;
    console_.Flush();
    return std::string(page.Text().Bytes()) + std::exchange(env().standard_output, "");
  }

  std::size_t workers_ = 0;
};

TEST_F(WorkerCountTest, GrowsWhileLookupsWaitAndStaysWhereTheyCompute) {
  const std::string alone = Render(1, {});
  EXPECT_EQ(Render(4, std::chrono::microseconds(200)), alone);
  EXPECT_GT(workers_, 4u);
  EXPECT_LE(workers_, RowsAhead::kMaxWorkers);

  EXPECT_EQ(Render(4, {}), alone);
  EXPECT_EQ(workers_, 4u);
  EXPECT_EQ(Render(12, {}), alone);
  EXPECT_EQ(workers_, kStartWorkers);
}

// Grown past the chunks in flight of a few workers, the workers have as
// many in flight as they need. Each lookup waits until more than the few
// workers' chunks wait at once (200 ms at most), so the test asks only
// whether that many can ever overlap, on any machine.
TEST_F(WorkerCountTest, ChunksInFlightGrowWithTheWorkers) {
  const std::string alone = Render(1, {}, 5000);
  env().lookups_gather = RowsAhead::kFewWorkersInFlight + 1;
  EXPECT_EQ(Render(4, std::chrono::milliseconds(200), 5000), alone);
  EXPECT_GT(workers_, RowsAhead::kFewWorkersInFlight);
  EXPECT_GT(env().PeakWaitingLookups(), RowsAhead::kFewWorkersInFlight) << "workers " << workers_;
}

// Ten entries: on a file system whose lookups wait, the first shows it,
// and the rest are measured side by side; where lookups are the
// processors' work, no thread is started for so few.
TEST_F(WorkerCountTest, AShortListGoesWideOnlyWhereLookupsWait) {
  const std::string alone = Render(1, {}, 10);
  EXPECT_EQ(Render(4, std::chrono::microseconds(2000), 10), alone);
  EXPECT_GT(workers_, 1u);
  EXPECT_LE(workers_, 9u);  // no more than there are entries left
  EXPECT_EQ(Render(4, {}, 10), alone);
  EXPECT_EQ(workers_, 0u);
}

// Workers take chunks as they start: dozens take a while to start, one
// after another, and the files wait for none of them.
// Starts stop once every entry is taken: each start returns once its worker
// holds an entry, and a lookup holds it for 100 ms.
TEST_F(WorkerCountTest, NoWorkerStartsOnceEveryEntryIsTaken) {
  env().starts_await_their_lookup = true;
  Render(8, std::chrono::milliseconds(100), 2, /*found_waiting=*/true);
  EXPECT_EQ(workers_, 2u);
  EXPECT_EQ(env().StartsThatWaitedInVain(), 0u);
}

// Each start waits for a lookup, and each lookup waits until three wait at
// once, 200 ms at most: time enough on any machine, however loaded, for
// the later workers to start while the first ones hold their entries.
TEST_F(WorkerCountTest, EachWorkerTakesAChunkAsSoonAsItStarts) {
  env().starts_await_a_lookup = true;
  env().lookups_gather = 3;
  Render(4, std::chrono::milliseconds(200), 10, /*found_waiting=*/true);
  EXPECT_GT(workers_, 2u);
  EXPECT_EQ(env().StartsThatWaitedInVain(), 0u);
}

// Where the target folder's lookup waited already, no entry is measured
// alone to find it out: the ten go side by side from the first.
// No entry is measured alone first: each of the ten lookups waits until all
// ten wait, so ten workers hold one each.
TEST_F(WorkerCountTest, AListOnAFileSystemFoundWaitingGoesWideFromItsFirstEntry) {
  const std::string alone = Render(1, {}, 10);
  env().lookups_gather = 10;
  EXPECT_EQ(Render(4, std::chrono::milliseconds(200), 10, true), alone);
  EXPECT_EQ(workers_, 10u);
  EXPECT_EQ(env().PeakWaitingLookups(), 10u);
}

// Where the workers' number is found, a chunk is a piece: a list of a few
// thousand entries is handed out an entry or two at a time, so that the first
// rounds on a slow file system end within a few lookups; a long list's
// pieces stay a few lines long.
TEST(CutSectionsTest, ListsOfAFewThousandEntriesAreCutAnEntryAPiece) {
  struct Case {
    int entries;
    std::size_t most_lines_a_piece;
  };
  for (const Case& c : {Case{10, 1}, Case{1000, 1}, Case{5000, 2}, Case{200000, 64}}) {
    SCOPED_TRACE(c.entries);
    LineText filespec;
    filespec.Append("[files]");
    filespec.Append("Heading");
    for (int i = 0; i < c.entries; ++i) filespec.Append("release-" + std::to_string(i) + ".zip");
    const SectionPieces cut = CutSections(FindSections(filespec, {"[files]"}))[0];
    std::size_t lines = 0, most = 0;
    for (std::string_view piece : cut.pieces) {
      const auto in_piece = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
      lines += in_piece;
      most = std::max(most, in_piece);
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(c.entries));
    EXPECT_LE(most, c.most_lines_a_piece);
    EXPECT_GE(most, c.most_lines_a_piece / 2);
  }
}

TEST(ExtractFieldTest, FollowsTheRunningPosition) {
  // The position is 1-based and moves past the bar: "a" ends at the bar in position 2, so the next
  // field begins at 3. After the last field it stands at length + 1, here 6, and a further call
  // returns an empty field without moving it.
  std::size_t position = 1;
  EXPECT_EQ(ExtractField("a|b|c", position), "a");
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(ExtractField("a|b|c", position), "b");
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(ExtractField("a|b|c", position), "c");
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(ExtractField("a|b|c", position), "");
  EXPECT_EQ(position, 6u);

  position = 1;
  // An empty field before a bar still moves the position, from 1 to 2, whereas empty text leaves
  // it at 1; the returned text alone does not tell the two apart.
  EXPECT_EQ(ExtractField("|x", position), "");
  EXPECT_EQ(position, 2u);
  position = 1;
  EXPECT_EQ(ExtractField("", position), "");
  EXPECT_EQ(position, 1u);
  position = 1;
  EXPECT_EQ(ExtractField("a|", position), "a");
  EXPECT_EQ(ExtractField("a|", position), "");
  EXPECT_EQ(position, 3u);
}

}  // namespace
}  // namespace quendral
