#include "page/page_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

const std::string kLine(98, 'l');  // 100 bytes written

// Appends written lines of 100 bytes until `bytes` more were appended.
void AppendLines(PageWriter& page, std::size_t bytes, std::string& expected) {
  for (std::size_t n = 0; n < bytes; n += 100) {
    page.Append(kLine);
    expected += kLine + "\r\n";
  }
}

// The fake's calls for the page, "StatFile", "Append", "SyncFolder"...
std::vector<std::string> PageCalls(const FakeEnv& env) {
  std::vector<std::string> calls;
  for (const std::string& call : env.calls) calls.push_back(call.substr(0, call.find(' ')));
  return calls;
}

std::size_t AppendedBytes(const FakeEnv& env) {
  std::size_t bytes = 0;
  for (std::size_t size : env.appended) bytes += size;
  return bytes;
}

TEST(PageWriterTest, ASmallPageOpensNoFileUntilItIsPublished) {
  FakeEnv env;
  std::string expected;
  {
    PageWriter page(env, "page.htm");
    AppendLines(page, 100000, expected);
    std::string piece(200000, 'p');
    page.AppendWritten(piece);
    expected += piece;
    EXPECT_TRUE(env.calls.empty()) << "nothing opened while the page is made";
    page.Publish();
  }
  const std::vector<std::string> calls = PageCalls(env);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "StatFile");
  EXPECT_EQ(calls.back(), "SyncFolder");
  EXPECT_TRUE(env.files["page.htm"].content == expected);
}

TEST(PageWriterTest, ALargePageReachesItsFileWhileItIsMadeInOrder) {
  FakeEnv env;
  std::string expected;
  {
    PageWriter page(env, "page.htm");
    // Lines and chunks' rows mixed, 40 MB in all, as a long list gives.
    for (int round = 0; round < 40; ++round) {
      AppendLines(page, 500000, expected);
      std::string rows(500000, static_cast<char>('a' + round % 26));
      page.AppendWritten(rows);
      expected += rows;
      page.AppendWritten("small");
      expected += "small";
    }
    // The page is not held whole: most of it went out already.
    EXPECT_GT(AppendedBytes(env), expected.size() / 2);
    page.Publish();
  }
  EXPECT_EQ(AppendedBytes(env), expected.size());
  EXPECT_TRUE(env.files["page.htm"].content == expected);
}

TEST(PageWriterTest, AFailedWriteIsHeldUntilPublishAndNothingIsWrittenAfterIt) {
  FakeEnv env;
  env.Fail(FakeEnv::Op::kAppend, FakeEnv::kDiskFull, "page.htm");
  PageWriter page(env, "page.htm");
  std::string expected;
  AppendLines(page, 20000000, expected);
  page.AppendWritten(std::string(100000, 'r'));
  AppendLines(page, 20000000, expected);
  // The first write failed; no other was tried, and the run goes on.
  const std::vector<std::string> calls = PageCalls(env);
  std::vector<std::string> expected_calls = {"StatFile", "TakeTurn"};
  expected_calls.insert(expected_calls.end(), 8, "OpenOther");  // the slots, for what runs left
  expected_calls.insert(expected_calls.end(), {"CreateFile", "Append"});
  EXPECT_EQ(calls, expected_calls);
  EXPECT_THROW(page.Publish(), EWriteError);
  EXPECT_EQ(env.files.count("page.htm"), 0u);
}

}  // namespace
}  // namespace quendral
