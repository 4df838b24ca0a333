#include "page/section_render.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/console.h"
#include "lines/line_file.h"
#include "filespec/run_settings.h"
#include "support/fake_env.h"
#include "support/golden.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using ::quendral::testing::ScopedFakeRun;

std::string InFiles(std::string_view name) {
  return "files" + std::string(1, os::kPathSeparator) + std::string(name);
}

using ::quendral::testing::Golden;

class RenderSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings().TargetDir = "files";
    Settings().ServerDir = "dl";
    env().AddDirectory("files");
    env().AddFile(InFiles("a.zip"), std::string(12345, 'x'));
    env().AddFile(InFiles("b.txt"), "tiny");
    env().AddFile(InFiles("  padded.zip"), "");
    env().AddFile(InFiles("<&\">.zip"), "");
  }

  FakeEnv& env() { return scope_.env(); }

  // The page after a line "before" and the rows of a section of `lines`.
  std::string Render(std::initializer_list<std::string_view> lines) {
    LineText filespec;
    filespec.Append("[files]");
    for (std::string_view line : lines) filespec.Append(line);
    PageWriter page;
    page.Append("before");
    RenderSection(page, FindSections(filespec, {"[files]"})[0]);
    return std::string(page.Text().Bytes());
  }

  ScopedFakeRun scope_;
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
  EXPECT_EQ(Render({"H", "b.txt", "b.txt|", "a.zip|first|second", "a.zip|| skipped",
                    "  padded.zip| spaced ", "<&\">.zip|<b>&amp;\"", "|no name",
                    "gone.zip|Was here", "a.zip ", "."}),
            Golden("entry_kinds.html"));
  Console().Flush();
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
  Settings().ServerDir = "";
  LineList page;
  SplitLines(page, Render({"H", "b.txt"}));
  EXPECT_EQ(page[9], "    <a href=\"/b.txt\">b.txt</a>&nbsp&nbsp4 bytes");
}

TEST(ExtractFieldTest, FollowsTheRunningPosition) {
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
