#include "page/section_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filespec/console.h"
#include "filespec/run_settings.h"
#include "support/expected_html.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using ::quendral::testing::ScopedFakeEnv;

std::string InFiles(std::string_view name) {
  return "files" + std::string(1, os::kPathSeparator) + std::string(name);
}

std::string Row(std::string_view name, std::string_view description, std::string_view size) {
  return ::quendral::testing::ExpectedRow("dl/" + std::string(name), name, size, "5/Mar/2004",
                                          description);
}

std::string Header(std::string_view heading) {
  return ::quendral::testing::ExpectedHeader(heading);
}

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

  std::string Render(LineList section) {
    LineList page{"before"};
    RenderSection(page, section);
    return std::string(page.WrittenForm());
  }

  ScopedFakeEnv scope_;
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

struct EntryCase {
  const char* entry;
  std::string rows;     // what the page gets after the header
  std::string console;  // what standard output gets
};

TEST_F(RenderSectionTest, TurnsEachEntryIntoARowOrAConsoleLine) {
  const EntryCase cases[] = {
      {"b.txt", Row("b.txt", "", "4 bytes"), ""},
      {"b.txt|", Row("b.txt", "", "4 bytes"), ""},
      {"a.zip|first|second", Row("a.zip", "first", "12KB"), ""},
      {"a.zip|| skipped", Row("a.zip", "", "12KB"), ""},
      {"  padded.zip| spaced ", Row("  padded.zip", " spaced ", "0 bytes"), ""},
      {"<&\">.zip|<b>&amp;\"", Row("<&\">.zip", "<b>&amp;\"", "0 bytes"), ""},
      {"|no name", "", "OI! This file doesn't exist - |no name\r\n"},
      {"gone.zip|Was here", "", "OI! This file doesn't exist - gone.zip|Was here\r\n"},
      {"a.zip ", "", "OI! This file doesn't exist - a.zip \r\n"},
      {".", "", "OI! This file doesn't exist - .\r\n"},  // the folder itself
  };
  for (const EntryCase& c : cases) {
    env().standard_output.clear();
    Console().Reset();
    EXPECT_EQ(Render({"H", c.entry}), "before\r\n" + Header("H") + c.rows) << c.entry;
    Console().Flush();
    EXPECT_EQ(env().standard_output, c.console) << c.entry;
  }
}

TEST_F(RenderSectionTest, HeadingIsUsedWholeAndDuplicatesRepeat) {
  EXPECT_EQ(Render({"Tools | <b>&</b>", "b.txt|x", "b.txt|x"}),
            "before\r\n" + Header("Tools | <b>&</b>") + Row("b.txt", "x", "4 bytes") +
                Row("b.txt", "x", "4 bytes"));
}

TEST_F(RenderSectionTest, HeadingOnlyGivesTheHeaderAndEmptyGivesNothing) {
  EXPECT_EQ(Render({"Only a heading"}), "before\r\n" + Header("Only a heading"));
  EXPECT_EQ(Render({}), "before\r\n");
}

TEST_F(RenderSectionTest, EmptyServerDirMakesLinksStartWithASlash) {
  Settings().ServerDir = "";
  LineList page;
  RenderSection(page, {"H", "b.txt"});
  EXPECT_EQ(page[8], "    <a href=\"/b.txt\">b.txt</a>&nbsp&nbsp4 bytes");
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
