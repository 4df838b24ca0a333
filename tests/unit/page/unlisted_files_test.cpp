// The "unlisted" key through the fake: when the folder is listed, and the
// rules that do not depend on a real file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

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

// Measured ahead while the folder is listed, or as the rows are made, but
// told in the page's order either way: the files before the one that
// cannot be measured are missing-file lines as their turn comes, and the run
// ends at it with nothing after it shown.
TEST_F(UnlistedFilesTest, FilesAreToldAndFailuresRaisedInTheirTurnInNameOrder) {
  struct Case {
    const char* name;
    std::size_t threads_allowed;
    std::chrono::milliseconds listing_wait;
    bool measured_while_listing;  // d.zip, after the failure and before the last, is measured too
  };
  for (const Case& c :
       {Case{"all on the calling thread", 0, {}, false},
        Case{"while a slow listing goes on", 64, std::chrono::milliseconds(20), true}}) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    env.words = {"quendral", "list.txt"};
    env.threads_allowed = c.threads_allowed;
    env.processors = 4;
    env.listing_batch = 1;  // a block a file
    env.listing_wait = c.listing_wait;
    env.AddFile("t.htm", "<table>\n****1\n</table>\n");
    env.AddDirectory("files");
    for (const char* name : {"a.zip", "B.zip", "c.zip", "d.zip", "e.zip"}) {
      env.AddFile(InFiles(name), "x");
    }
    env.AddFile("out.htm", "old page");
    env.Fail(FakeEnv::Op::kLookUp, FakeEnv::kNotFound, InFiles("B.zip"));  // gone since listed
    env.Fail(FakeEnv::Op::kCheckReadable, FakeEnv::kDenied, InFiles("c.zip"));
    env.AddFile("list.txt",
                "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\nunlisted=1\n"
                "[files]\nHeading\n");
    EXPECT_EQ(RunMain(env), 1);
    EXPECT_EQ(env.standard_output.rfind(
                  "OI! This file doesn't exist - B.zip\r\nException EInOutError", 0),
              0u)
        << env.standard_output;
    EXPECT_NE(env.standard_output.find("File access denied."), std::string::npos);
    EXPECT_EQ(env.files.at("out.htm").content, "old page");
    EXPECT_EQ(std::count(env.calls.begin(), env.calls.end(), "LookUp " + InFiles("d.zip")),
              c.measured_while_listing ? 1 : 0);
  }
}

}  // namespace
}  // namespace quendral
