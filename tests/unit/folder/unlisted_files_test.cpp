// The "unlisted" key through the fake: when the folder is listed, and the
// rules that do not depend on a real file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "run/run_main.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

std::string InFiles(const std::string& name) {
  return std::string("files") + os::kPathSeparator + name;
}

class UnlistedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.words = {"quendral", "list.txt"};
    env_.AddFile("t.htm", "<table>\n****1\n</table>\n");
    env_.AddDirectory("files");
    env_.AddFile(InFiles("a.zip"), "abc");
    env_.AddFile(InFiles("B.zip"), "abcd");
  }

  // The page's file rows, "name size" each, after a run of `filespec`.
  std::string Rows(const std::string& options, const std::string& files) {
    env_.AddFile("list.txt", "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\n" +
                                 options + "[files]\nHeading\n" + files);
    EXPECT_EQ(RunMain(env_), 0);
    std::string rows;
    const std::string& page = env_.files.at("out.htm").content;
    for (std::size_t at = page.find("<!-- New file:"); at != std::string::npos;
         at = page.find("<!-- New file:", at + 1)) {
      rows += page.substr(at + 14, page.find(" -->", at) - at - 14) + ";";
    }
    return rows;
  }

  std::size_t Listings() const {
    return static_cast<std::size_t>(
        std::count(env_.calls.begin(), env_.calls.end(), "ListFiles files"));
  }

  FakeEnv env_;
};

TEST_F(UnlistedFilesTest, TheFolderIsListedOnlyWithTheKeyAndOnce) {
  EXPECT_EQ(Rows("", "a.zip\n"), "a.zip;");
  EXPECT_EQ(Listings(), 0u);
  env_.calls.clear();
  EXPECT_EQ(Rows("unlisted=1\n", "a.zip\n"), "a.zip;B.zip;");
  EXPECT_EQ(Listings(), 1u);
}

// Newest first across the listing's batches: files of one time (sorted by
// name within their batch) and a newer file in another batch.
TEST_F(UnlistedFilesTest, NewestFirstHoldsAcrossTheListingsBatches) {
  env_.files.clear();
  SetUp();
  env_.files.erase(InFiles("B.zip"));
  env_.AddFile(InFiles("b.zip"), "b", {2004, 3, 5});
  env_.AddFile(InFiles("c.zip"), "c", {2004, 7, 7});
  env_.AddFile(InFiles("d.zip"), "d", {2004, 3, 5});
  env_.listing_batch = 2;  // [a.zip b.zip] [c.zip d.zip]
  EXPECT_EQ(Rows("unlisted=1\nunlisted_order=newest\n", ""), "c.zip;a.zip;b.zip;d.zip;");
}

// The highest version first: 1.10 before 1.9.1 before 1.9, and names of
// one version (01.10 and 1.10) by bytes, as version order has them.
TEST_F(UnlistedFilesTest, VersionDescPutsTheHighestVersionFirst) {
  env_.files.clear();
  SetUp();
  env_.files.erase(InFiles("a.zip"));
  env_.files.erase(InFiles("B.zip"));
  for (const char* name : {"app-1.9.zip", "app-1.10.zip", "app-01.10.zip", "app-1.9.1.zip"}) {
    env_.AddFile(InFiles(name), "x");
  }
  EXPECT_EQ(Rows("unlisted=1\nunlisted_order=version-desc\n", ""),
            "app-01.10.zip;app-1.10.zip;app-1.9.1.zip;app-1.9.zip;");
  EXPECT_EQ(Rows("unlisted=1\nunlisted_order=version\n", ""),
            "app-1.9.zip;app-1.9.1.zip;app-01.10.zip;app-1.10.zip;");
}

// A folder large enough that its batches are merged a stretch of times at
// a time on the workers: listed in no order of names or times, with one
// time that more files share than a stretch holds, a file a batch of its
// own, and files not found, which have no row.
TEST_F(UnlistedFilesTest, NewestFirstHoldsWhereTheMergeIsCutIntoStretches) {
  env_.files.clear();
  SetUp();
  env_.files.erase(InFiles("a.zip"));
  env_.files.erase(InFiles("B.zip"));
  constexpr int kFiles = 20011;
  std::vector<std::pair<int, std::string>> expected;  // date, name
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "up-" + std::to_string((i * 7919) % kFiles) + ".zip";
    const os::CalendarDate date =
        i % 3 == 0 ? os::CalendarDate{2010, 1, 1}
                   : os::CalendarDate{2000 + i % 9, 1 + (i * 5) % 12, 1 + (i * 13) % 28};
    env_.AddFile(InFiles(name), "", date);
    expected.emplace_back(date.year * 10000 + date.month * 100 + date.day, name);
  }
  for (int i = 0; i < 3; ++i) {
    env_.Fail(FakeEnv::Op::kLookUp, FakeEnv::kNotFound,
              InFiles("up-" + std::to_string(i) + ".zip"));
  }
  env_.listing_batch = 997;
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::string rows;
  for (const auto& [date, name] : expected) {
    if (name != "up-0.zip" && name != "up-1.zip" && name != "up-2.zip") rows += name + ";";
  }
  EXPECT_EQ(Rows("unlisted=1\nunlisted_order=newest\n", ""), rows);
}

// Links in the folder: by default those whose owner owns what they lead
// to; "all" and "none" as they say; an entry follows its link whatever.
TEST_F(UnlistedFilesTest, LinksAreAddedAsUnlistedSymlinksSays) {
  const auto link = [&](const std::string& name, const std::string& owner,
                        const std::string& link_owner) {
    env_.AddFile(InFiles(name), "linked");
    FakeEnv::Entry& entry = env_.files.at(InFiles(name));
    entry.link = true;
    entry.owner = owner;
    entry.link_owner = link_owner;
  };
  link("mine.lnk", "", "");
  link("theirs-to-mine.lnk", "", "uploader");
  link("theirs-to-theirs.lnk", "uploader", "uploader");
  struct Case {
    const char* options;
    const char* rows;
  } cases[] = {
      {"unlisted=1\n", "B.zip;a.zip;mine.lnk;theirs-to-theirs.lnk;"},
      {"unlisted=1\nunlisted_symlinks=OWNER\n", "B.zip;a.zip;mine.lnk;theirs-to-theirs.lnk;"},
      {"unlisted=1\nunlisted_symlinks=none\n", "B.zip;a.zip;"},
      {"unlisted=1\nunlisted_symlinks=all\n",
       "B.zip;a.zip;mine.lnk;theirs-to-mine.lnk;theirs-to-theirs.lnk;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(Rows(c.options, ""), c.rows);
  }
  EXPECT_EQ(Rows("unlisted=1\nunlisted_symlinks=none\n", "theirs-to-mine.lnk\n"),
            "theirs-to-mine.lnk;B.zip;a.zip;");
}

// A folder that gives no file at all (a share not mounted, say) is told;
// the page is still made, without rows, and a check fails on it. A folder
// whose files are all listed by hand is no empty folder.
TEST_F(UnlistedFilesTest, AnEmptyFolderIsTold) {
  EXPECT_EQ(Rows("unlisted=1\n", "a.zip\nB.zip\n"), "a.zip;B.zip;");
  EXPECT_EQ(env_.standard_error, "");
  env_.files.erase(InFiles("a.zip"));
  env_.files.erase(InFiles("B.zip"));
  EXPECT_EQ(Rows("unlisted=1\n", ""), "");
  EXPECT_EQ(env_.standard_error,
            "quendral: target folder \"files\" holds no files (is a share not mounted?)\n");
  env_.standard_error.clear();
  env_.words = {"quendral", "--check", "list.txt"};
  EXPECT_EQ(RunMain(env_), 1);
  EXPECT_NE(env_.standard_error.find("holds no files"), std::string::npos);
}

// "unlisted_min_age": a file changed less than that long before the run
// waits for a later one, off the page (and so off the sums).
TEST_F(UnlistedFilesTest, AFileChangedAMomentAgoWaitsForALaterRun) {
  env_.utc_seconds = 2e9;
  env_.files.at(InFiles("a.zip")).change_ns = static_cast<std::int64_t>(2e9 - 30) * 1000000000;
  env_.files.at(InFiles("B.zip")).change_ns = static_cast<std::int64_t>(2e9 - 90) * 1000000000;
  EXPECT_EQ(Rows("unlisted=1\nunlisted_min_age=60\n", ""), "B.zip;");
  EXPECT_EQ(Rows("unlisted=1\nunlisted_min_age=20\n", ""), "B.zip;a.zip;");
  EXPECT_EQ(Rows("unlisted=1\n", ""), "B.zip;a.zip;");
  EXPECT_EQ(env_.standard_error, "");
}

TEST_F(UnlistedFilesTest, NamesMatchWithoutCaseWhereTheFileSystemSaysSo) {
  EXPECT_EQ(Rows("unlisted=1\n", "b.ZIP\n"), "B.zip;a.zip;");  // another file on POSIX
  env_.names_ignore_case = true;  // B.zip is the entry's file, which the fake's lookup misses
  EXPECT_EQ(Rows("unlisted=1\n", "b.ZIP\n"), "a.zip;");
}

TEST_F(UnlistedFilesTest, AFolderThatCannotBeListedAddsNothingAndIsNamed) {
  env_.Fail(FakeEnv::Op::kListFiles, FakeEnv::kDenied, "files");
  EXPECT_EQ(Rows("unlisted=1\n", "a.zip\n"), "a.zip;");
  EXPECT_EQ(env_.standard_output, "Filespec parsed OK\r\n");
  EXPECT_EQ(env_.standard_error,
            "quendral: cannot list target folder \"files\" for its unlisted files: error 5; none "
            "are added\n");
}

// Uploads come and go while a run reads the folder, and an upload may be
// one this run may not open: none of them stops the page. An upload gone
// since the listing (before its lookup or its open) is left out without a
// word; one that cannot be opened is left out and named. Too many open
// files is the run's own failure.
TEST_F(UnlistedFilesTest, UploadsGoneOrUnreadableAreLeftOutAndTheRunGoesOn) {
  struct Case {
    const char* name;
    os::ErrorNumber open_error;  // of c.zip
    int status;
    std::string rows;
    std::string errors;
  };
  const Case cases[] = {
      {"unreadable", FakeEnv::kDenied, 0, "a.zip;e.zip;",
       "quendral: warning: cannot open unlisted file \"" + InFiles("c.zip") +
           "\": error 5; it is left out of the page\n"},
      {"too many open files", FakeEnv::kTooMany, 1, "",
       "quendral: cannot open listed file \"" + InFiles("c.zip") + "\": error 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    env.words = {"quendral", "list.txt"};
    env.AddFile("t.htm", "<table>\n****1\n</table>\n");
    env.AddDirectory("files");
    for (const char* name : {"a.zip", "B.zip", "c.zip", "d.zip", "e.zip"}) {
      env.AddFile(InFiles(name), "x");
    }
    env.AddFile("out.htm", "old page");
    env.Fail(FakeEnv::Op::kLookUp, FakeEnv::kNotFound, InFiles("B.zip"));
    env.Fail(FakeEnv::Op::kCheckReadable, c.open_error, InFiles("c.zip"));
    env.Fail(FakeEnv::Op::kCheckReadable, FakeEnv::kNotFound, InFiles("d.zip"));
    env.AddFile("list.txt",
                "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\nunlisted=1\n"
                "[files]\nHeading\n");
    EXPECT_EQ(RunMain(env), c.status);
    EXPECT_EQ(env.standard_error, c.errors);
    const std::string& page = env.files.at("out.htm").content;
    if (c.status == 0) {
      EXPECT_EQ(env.standard_output, "Filespec parsed OK\r\n");
      std::string rows;
      for (std::size_t at = page.find("<!-- New file:"); at != std::string::npos;
           at = page.find("<!-- New file:", at + 1)) {
        rows += page.substr(at + 14, page.find(" -->", at) - at - 14) + ";";
      }
      EXPECT_EQ(rows, c.rows);
    } else {
      EXPECT_EQ(env.standard_output.rfind("Exception EInOutError", 0), 0u) << env.standard_output;
      EXPECT_EQ(page, "old page");
    }
  }
}

// Measured ahead while the folder is listed, or as the rows are made, but
// told in the page's order either way: the run ends at the file whose
// lookup fails, with nothing after it shown. In newest order a file whose
// lookup failed has no time: it comes last, and the run ends there.
TEST_F(UnlistedFilesTest, FailuresAreRaisedInTheirTurn) {
  struct Case {
    const char* name;
    const char* order;
    std::size_t threads_allowed;
    std::size_t listing_batch;
    std::chrono::milliseconds listing_wait;
    bool measured_while_listing;  // d.zip, after the failure and before the last, is measured too
  };
  for (const Case& c : {
           Case{"all on the calling thread", "name", 0, 1, {}, false},
           Case{"while a slow listing goes on", "name", 64, 1, std::chrono::milliseconds(20), true},
           Case{"newest, one batch", "newest", 0, 5, {}, true},
           Case{"newest, a slow listing", "newest", 64, 1, std::chrono::milliseconds(20), true},
       }) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    env.words = {"quendral", "list.txt"};
    env.threads_allowed = c.threads_allowed;
    env.processors = 4;
    env.listing_batch = c.listing_batch;
    env.listing_wait = c.listing_wait;
    env.AddFile("t.htm", "<table>\n****1\n</table>\n");
    env.AddDirectory("files");
    for (const char* name : {"a.zip", "B.zip", "c.zip", "d.zip", "e.zip"}) {
      env.AddFile(InFiles(name), "x");
    }
    env.AddFile("out.htm", "old page");
    env.Fail(FakeEnv::Op::kCheckReadable, FakeEnv::kDenied, InFiles("B.zip"));  // told, left out
    env.Fail(FakeEnv::Op::kLookUp, FakeEnv::kDenied, InFiles("c.zip"));
    env.AddFile("list.txt", std::string("[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\n"
                                        "unlisted=1\nunlisted_order=") +
                                c.order + "\n[files]\nHeading\n");
    EXPECT_EQ(RunMain(env), 1);
    EXPECT_EQ(env.standard_output.rfind("Exception EInOutError", 0), 0u) << env.standard_output;
    EXPECT_NE(env.standard_output.find("File access denied."), std::string::npos);
    EXPECT_EQ(env.standard_error, "quendral: warning: cannot open unlisted file \"" +
                                      InFiles("B.zip") +
                                      "\": error 5; it is left out of the page\n"
                                      "quendral: cannot look up listed file \"" +
                                      InFiles("c.zip") + "\": error 5\n");
    EXPECT_EQ(env.files.at("out.htm").content, "old page");
    EXPECT_EQ(std::count(env.calls.begin(), env.calls.end(), "LookUp " + InFiles("d.zip")),
              c.measured_while_listing ? 1 : 0);
  }
}

}  // namespace
}  // namespace quendral
