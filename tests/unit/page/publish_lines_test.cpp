// Pages published whole: the written form of their lines, replacing the old
// page, or nothing changed and nothing left behind when that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "lines/line_file.h"
#include "page/page_text.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quendral {
namespace {

using namespace std::string_literals;
using ::quendral::testing::FakeEnv;
using ::quendral::testing::ReadFileBytes;
using ::quendral::testing::TempDir;

// `lines` published at `path`, as a run publishes its page.
void Publish(os::Env& env, const LineList& lines, const std::string& path) {
  PageWriter page(env, path);
  for (std::size_t i = 0; i < lines.Count(); ++i) page.Append(lines[i]);
  page.Publish();
}

struct SaveCase {
  const char* label;
  LineList lines;
  std::string bytes;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.label; }

class PublishLinesTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(PublishLinesTest, WritesEveryLineWithCrLf) {
  TempDir dir;
  std::string path = dir.Write("page.htm", "old content that must go");
  Publish(os::PlatformEnv(), GetParam().lines, path);
  EXPECT_EQ(ReadFileBytes(path), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(ByteCases, PublishLinesTest,
                         ::testing::Values(SaveCase{"EmptyListTruncates", {}, ""},
                                           SaveCase{"OneEmptyLine", {""}, "\r\n"},
                                           SaveCase{"TwoLines", {"a", "b"}, "a\r\nb\r\n"}),
                         [](const ::testing::TestParamInfo<SaveCase>& c) {
                           return std::string(c.param.label);
                         });

TEST(PublishLinesOnceTest, LoadThenPublishNormalisesBreaksAndDropsTheTailAfterNul) {
  TempDir dir;
  std::string path = dir.Write("in.txt", "a\nb\rc\0junk"s);
  LineList list;
  LoadLines(os::PlatformEnv(), list, path);
  Publish(os::PlatformEnv(), list, dir.File("out.txt"));
  EXPECT_EQ(ReadFileBytes(dir.File("out.txt")), "a\r\nb\r\nc\r\n");
}

TEST(PublishLinesOnceTest, APageMayReplaceTheFileItWasLoadedFrom) {
  TempDir dir;
  std::string path = dir.Write("same.txt", "x\ny");
  LineList list;
  LoadLines(os::PlatformEnv(), list, path);
  Publish(os::PlatformEnv(), list, path);
  EXPECT_EQ(ReadFileBytes(path), "x\r\ny\r\n");
}

// Large enough to be read in pieces on several threads where the platform
// does: the lines come out whole and in order across the pieces' seams.

TEST(PublishLinesOnceTest, PublishingWhereNoFileCanBeMadeRaisesFCreateError) {
  TempDir dir;
  std::string paths[] = {dir.File("no-such-folder/page.htm"), dir.path().string()};
  for (const std::string& path : paths) {
    try {
      Publish(os::PlatformEnv(), LineList{"a"}, path);
      ADD_FAILURE() << "no failure for " << path;
    } catch (const EFCreateError& error) {
      EXPECT_STREQ(error.KindName(), "EFCreateError");
      EXPECT_EQ(error.Message(), "Cannot create file " + path);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

// Every way a save can fail after the page file was created: the old page
// stays as it was, and no temporary file is left behind.
TEST(PublishFaultsTest, AFailedPublishLeavesTheOldPageAndNoTemporaryFile) {
  for (FakeEnv::Op op : {FakeEnv::Op::kAppend, FakeEnv::Op::kSync, FakeEnv::Op::kRename}) {
    FakeEnv env;
    env.AddFile("page.htm", "old page");
    env.Fail(op, FakeEnv::kDiskFull, "page.htm");
    try {
      Publish(env, LineList{"a"}, "page.htm");
      ADD_FAILURE() << "no failure";
    } catch (const EWriteError& error) {
      EXPECT_EQ(error.Message(), "Stream write error");
    }
    EXPECT_EQ(env.files.at("page.htm").content, "old page");
    EXPECT_EQ(env.PendingFiles(), 0u);
  }
}

TEST(PublishFaultsTest, APageThatIsNoRegularFileIsNotCreated) {
  FakeEnv env;
  env.AddSpecial("fifo");
  EXPECT_THROW(Publish(env, LineList{"a"}, "fifo"), EFCreateError);
  EXPECT_EQ(env.PendingFiles(), 0u);
}

TEST(PublishFaultsTest, AnEmptyListWritesNothing) {
  FakeEnv env;
  env.Fail(FakeEnv::Op::kAppend, FakeEnv::kDiskFull);
  Publish(env, LineList{}, "page.htm");
  EXPECT_EQ(env.files.at("page.htm").content, "");
}

}  // namespace
}  // namespace quendral
