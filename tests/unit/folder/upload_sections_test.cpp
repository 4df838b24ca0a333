// A release folder that arranges itself: uploads sent to sections by
// pattern, each section in its own order and cut to a count, descriptions
// by pattern and latest rows; and the mistakes in writing them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_main.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

// Joins with the platform's own separator, so "readme.txt" becomes "files/readme.txt" on POSIX.
// The fault set on a lookup below uses the same helper, so its path is spelled as the file was
// added.
std::string InFiles(const std::string& name) {
  return std::string("files") + os::kPathSeparator + name;
}

// Runs the whole program on a fake file system: a test hands Page the parts of a filespec, Page
// runs RunMain and boils the written page down to one line of text, and status_ and
// env_.standard_error tell the rest.
class UploadSectionsTest : public ::testing::Test {
 protected:
  // Googletest calls this before a test, and the table tests call it again for each row after
  // emptying env_.files, so it must build all the files a run needs by itself.
  void SetUp() override {
    // The markers 1 to 3 stand for the three file sections that Page writes into the filespec.
    env_.AddFile("t.htm", "<table>\n****1\n****2\n****3\n</table>\n");
    env_.AddDirectory("files");
    env_.AddFile(InFiles("readme.txt"), "r");
    // The dates rise with the version, 1.9 in March and 1.10 in June. By plain name 1.10 also
    // comes before 1.9, since '1' sorts before '9', so name order and falling version order agree
    // on these files.
    env_.AddFile(InFiles("app-1.9-win64.zip"), "a", {2004, 3, 5});
    env_.AddFile(InFiles("app-1.10-win64.zip"), "b", {2004, 6, 1});
    env_.AddFile(InFiles("app-1.9.tar.gz"), "c", {2004, 3, 5});
    env_.AddFile(InFiles("app-1.10.tar.gz"), "d", {2004, 6, 1});
    // The dates rise with the number in the name, so newest first is exactly the reverse of name
    // order: 0103, 0102, 0101.
    env_.AddFile(InFiles("app-nightly-0101.zip"), "e", {2005, 1, 1});
    env_.AddFile(InFiles("app-nightly-0102.zip"), "f", {2005, 1, 2});
    env_.AddFile(InFiles("app-nightly-0103.zip"), "g", {2005, 1, 3});
  }

  // The run of a filespec of `options`, `listed` entries under [files] and
  // then `more` sections: each section's heading and rows, "name" or
  // "name=description", in page order.
  std::string Page(const std::string& options, const std::string& listed,
                   const std::string& more = "", bool check = false) {
    env_.words = check ? std::vector<std::string>{"quendral", "--check", "list.txt"}
                       : std::vector<std::string>{"quendral", "list.txt"};
    // Entries in `listed` land in the first section only. `more` follows the heading of [files3],
    // so it must begin with a section line of its own, or its lines would be read as entries of
    // that section.
    env_.AddFile("list.txt", "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\n" +
                                 options + "[files]\nH1\n" + listed + "[files2]\nH2\n" +
                                 "[files3]\nH3\n" + more);
    // A test may call Page more than once; emptied here, the messages are those of the latest run
    // alone.
    env_.standard_error.clear();
    status_ = RunMain(env_);
    // A check is judged by status_ and the messages, so no page is looked for.
    if (check) return "";
    std::string shown;
    const std::string& page = env_.files.at("out.htm").content;
    // Headings and rows are both announced by a comment that begins this way, so one walk meets
    // them in page order. Starting the next search at `at + 1` steps past the marker just handled.
    for (std::size_t at = page.find("<!-- New "); at != std::string::npos;
         at = page.find("<!-- New ", at + 1)) {
      const std::size_t name = page.find(':', at) + 1;
      const std::string what = page.substr(name, page.find(" -->", at) - name);
      // 13 is the length of the literal, so only the marker's beginning is compared. A heading
      // gets a space before it unless it is the first, and a row always gets one, which gives "H1:
      // readme.txt H2:".
      if (page.compare(at, 13, "<!-- New sect") == 0) {
        shown += (shown.empty() ? "" : " ") + what + ":";
        continue;
      }
      // The description is the row's last cell.
      const std::size_t row_end = page.find("  </tr>", at);
      // Searches backwards from the end of the row, so the cell found is the last one, however
      // many come before it.
      const std::size_t cell_end = page.rfind("\r\n    </td>", row_end);
      // The description is the line just above the closing tag. When it is empty, the line break
      // before it ends right at cell_end, so `cell` equals cell_end and the row is shown by its
      // name alone, without "=".
      const std::size_t cell = page.rfind('\n', cell_end - 1) + 1;
      const std::string description = page.substr(cell, cell_end - cell);
      shown += " " + what + (description.empty() ? "" : "=" + description);
    }
    return shown;
  }

  FakeEnv env_;
  // The exit status of the latest run; it is set by Page, so read it only after the call.
  int status_ = 0;
};

// Some rows hold rules that are easy to miss. app-1.9-win64.zip matches both "*.zip" of section 2
// and "app-1.9*" of section 3, and goes to 2 although the line for 3 is written first. Latest rows
// of one section keep the order they have in [latest], even with a row for another section between
// them.
TEST_F(UploadSectionsTest, UploadsGoWhereThePatternsSendThemInTheirSectionsOrder) {
  // `options`, `listed` and `more` go to Page as they are. `what` is more than a label: the loop
  // looks for "gone" in it to decide whether a file is made to vanish.
  struct Case {
    const char* what;
    std::string options;
    std::string listed;
    std::string more;
    std::string shown;
  } cases[] = {
      {"the rest to unlisted's section", "unlisted=1\nunlisted2=*-nightly-*\n", "readme.txt\n", "",
       "H1: readme.txt app-1.10-win64.zip app-1.10.tar.gz app-1.9-win64.zip app-1.9.tar.gz H2: "
       "app-nightly-0101.zip app-nightly-0102.zip app-nightly-0103.zip H3:"},
      {"without unlisted, only what is routed", "unlisted3=*.tar.gz\n", "readme.txt\n", "",
       "H1: readme.txt H2: H3: app-1.10.tar.gz app-1.9.tar.gz"},
      {"the highest version first, nightlies newest first",
       "unlisted=1\nunlisted_order=version-desc\nunlisted2=*-nightly-*\nunlisted_order2=newest\n",
       "", "",
       "H1: readme.txt app-1.10-win64.zip app-1.10.tar.gz app-1.9-win64.zip app-1.9.tar.gz H2: "
       "app-nightly-0103.zip app-nightly-0102.zip app-nightly-0101.zip H3:"},
      {"the newest two nightlies",
       "unlisted2=*-nightly-*\nunlisted_order2=newest\nunlisted_keep2=2\n", "", "",
       "H1: H2: app-nightly-0103.zip app-nightly-0102.zip H3:"},
      {"descriptions by pattern; a listed file keeps its own",
       "unlisted=1\nunlisted2=*-nightly-*\n", "readme.txt|Read me\n",
       "[describe]\n*-win64.zip|Windows, 64-bit\n*.tar.gz|Source code\n*.txt|never a listed "
       "file's\n",
       "H1: readme.txt=Read me app-1.10-win64.zip=Windows, 64-bit app-1.10.tar.gz=Source code "
       "app-1.9-win64.zip=Windows, 64-bit app-1.9.tar.gz=Source code H2: app-nightly-0101.zip "
       "app-nightly-0102.zip app-nightly-0103.zip H3:"},
      {"latest rows head their sections, and the files keep their places",
       "unlisted=2\nunlisted3=*-nightly-*\n", "readme.txt\n",
       "[latest]\n1|app-*-win64.zip|The latest Windows build\n3|*-nightly-*|Tonight's\n"
       "1|app-*.tar.gz|The latest source\n",
       "H1: app-1.10-win64.zip=The latest Windows build app-1.10.tar.gz=The latest source "
       "readme.txt H2: app-1.10-win64.zip app-1.10.tar.gz app-1.9-win64.zip app-1.9.tar.gz H3: "
       "app-nightly-0103.zip=Tonight's app-nightly-0101.zip app-nightly-0102.zip "
       "app-nightly-0103.zip"},
      {"the lowest section takes a file; listed and ignored files are never routed",
       "unlisted3=app-1.9*\nunlisted2=*.zip\nunlisted_ignore=*-0101.zip\n",
       "readme.txt\napp-1.9.tar.gz\n", "",
       "H1: readme.txt app-1.9.tar.gz H2: app-1.10-win64.zip app-1.9-win64.zip "
       "app-nightly-0102.zip app-nightly-0103.zip H3:"},
      // Last: the file stays gone for the fake.
      {"the first two by name where some is gone", "unlisted2=*-nightly-*\nunlisted_keep2=2\n", "",
       "", "H1: H2: app-nightly-0102.zip app-nightly-0103.zip H3:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the files also drops the last row's filespec and page. It does not undo a fault set
    // with Fail, which is why the row that sets one stands at the end.
    env_.files.clear();
    SetUp();
    if (std::string(c.what).find("gone") != std::string::npos) {
      // With 0101 not found, a count of 2 must give 0102 and 0103. A cut made before the missing
      // file is dropped would leave 0102 alone.
      env_.Fail(FakeEnv::Op::kLookUp, FakeEnv::kNotFound, InFiles("app-nightly-0101.zip"));
    }
    EXPECT_EQ(Page(c.options, c.listed, c.more), c.shown);
    EXPECT_EQ(status_, 0);
  }
}

// The routing pattern that took no file (a lower section took it first)
// is told as a warning, as is a latest row that no upload matches; they
// fail no check.
TEST_F(UploadSectionsTest, PatternsThatMatchNothingAreToldAndFailNoCheck) {
  // "app-1.9*" fits two files, but app-1.9-win64.zip goes to section 2 by "*.zip" and
  // app-1.9.tar.gz is listed by hand, so nothing is left for section 3.
  const std::string options = "unlisted3=app-1.9*\nunlisted2=*.zip\n";
  const std::string latest = "[latest]\n2|beta-*|The latest beta\n";
  EXPECT_EQ(Page(options, "readme.txt\napp-1.9.tar.gz\n", latest),
            "H1: readme.txt app-1.9.tar.gz H2: app-1.10-win64.zip app-1.9-win64.zip "
            "app-nightly-0101.zip app-nightly-0102.zip app-nightly-0103.zip H3:");
  // Compares the whole output, so a further message or another order fails too. It has to come
  // before the second Page call, which empties standard_error.
  EXPECT_EQ(env_.standard_error,
            "quendral: warning: no upload matches \"app-1.9*\" of \"unlisted3\"\n"
            "quendral: warning: no upload matches \"beta-*\" of [latest] for section 2: its row "
            "is left out\n");
  Page(options, "readme.txt\napp-1.9.tar.gz\n", latest, /*check=*/true);
  EXPECT_EQ(status_, 0);
}

// Each mistake is told in the filespec's words, and a check fails on it.
TEST_F(UploadSectionsTest, MistakesAreToldAndFailTheCheck) {
  // `told` is only a part of the expected message, long enough to tell the mistake from the
  // others.
  struct Case {
    std::string options;
    std::string more;
    std::string told;
  } cases[] = {
      {"unlisted5=*.zip\n", "",
       "unknown key \"unlisted5\" in [options] of \"list.txt\": its number names no file section; "
       "write 1, 2, 3 or 4"},
      {"unlisted=1\nunlisted_kep2=3\n", "", "did you mean \"unlisted_keep2\"?"},
      {"unlisted=1\n", "[describ]\n*.zip|Zip\n", "did you mean \"[describe]\"?"},
      {"unlisted=1\n", "[describe]\nno bar here\n",
       "line \"no bar here\" of [describe] in \"list.txt\" has no pattern before \"|\""},
      {"unlisted=1\n", "[latest]\n1|only-two\n",
       "line \"1|only-two\" of [latest] in \"list.txt\" is not N|PATTERN|DESCRIPTION"},
      {"unlisted=1\n", "[latest]\n7|app-*|x\n",
       "names no file section: begin it with 1, 2, 3 or 4"},
      {"unlisted2=*.zip\nunlisted3=*.zip\n", "",
       "the pattern \"*.zip\" of \"unlisted3\" in [options] of \"list.txt\" is routed by "
       "\"unlisted2\" already"},
      {"unlisted2=*.zip\nunlisted_keep2=some\n", "", "\"some\", is no count of files"},
      {"unlisted2=*.zip\nunlisted_order2=oldest\n", "",
       "the value of \"unlisted_order2\" in [options] of \"list.txt\", \"oldest\", names no order"},
      {"unlisted2=*.zip\nunlisted_keep3=2\n", "",
       "\"unlisted_keep3\" in [options] of \"list.txt\" changes nothing: no upload goes to "
       "[files3]"},
      {"", "[describe]\n*.zip|Zip\n", "[describe] of \"list.txt\" changes nothing without"},
  };
  for (const Case& c : cases) {
    // The rows have no label, so the filespec lines that differ name the row in a failure.
    SCOPED_TRACE(c.options + c.more);
    env_.files.clear();
    SetUp();
    Page(c.options, "readme.txt\n", c.more, /*check=*/true);
    EXPECT_NE(env_.standard_error.find(c.told), std::string::npos) << env_.standard_error;
    EXPECT_EQ(status_, 1);
  }
}

// The uploads a cut leaves out are out of the sums too; a latest row adds
// no second sum of its file.
TEST_F(UploadSectionsTest, TheSumsHoldWhatThePageShowsOnce) {
  // Newest first and cut to two, section 2 keeps 0103 and 0102 and loses 0101. The latest row
  // shows 0103 a second time, in section 1.
  EXPECT_EQ(Page("checksums=SUMS\nunlisted2=*-nightly-*\nunlisted_order2=newest\n"
                 "unlisted_keep2=2\n",
                 "readme.txt\n", "[latest]\n1|*-nightly-*|Tonight's\n"),
            "H1: app-nightly-0103.zip=Tonight's readme.txt H2: app-nightly-0103.zip "
            "app-nightly-0102.zip H3:");
  std::vector<std::string> summed;
  const std::string& sums = env_.files.at("SUMS").content;
  for (std::size_t at = 0; at < sums.size();) {
    const std::size_t end = sums.find('\n', at);
    // 66 is the 64 characters of the digest and the two spaces; the rest up to the line break is
    // the name.
    summed.push_back(sums.substr(at + 66, end - at - 66));  // after the digest and "  "
    at = end + 1;
  }
  // The order is that of the files in their sections: readme.txt comes first here although the
  // latest row stands above it on the page.
  EXPECT_EQ(summed, (std::vector<std::string>{"readme.txt", "app-nightly-0103.zip",
                                              "app-nightly-0102.zip"}));
}

}  // namespace
}  // namespace quendral
