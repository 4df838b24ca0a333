#include "page/page_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using ::quendral::testing::ScopedFakeRun;

const std::string kLine(98, 'l');  // 100 bytes written

// Appends written lines of 100 bytes until `bytes` more were appended.
void AppendLines(PageWriter& page, std::size_t bytes, std::string& expected) {
  for (std::size_t n = 0; n < bytes; n += 100) {
    page.Append(kLine);
    expected += kLine + "\r\n";
  }
}

TEST(PageWriterTest, ASmallPageBeginsPublishingOnlyWhenPublished) {
  ScopedFakeRun run;
  std::string expected;
  {
    PageWriter page("page.htm");
    AppendLines(page, 100000, expected);
    std::string piece(200000, 'p');  // large, but no block was written yet
    page.AppendWritten(piece);
    expected += piece;
    EXPECT_TRUE(run.env().calls.empty()) << "nothing opened while the page is made";
    page.Publish();
  }
  EXPECT_EQ(run.env().calls, (std::vector<std::string>{"BeginPublishing page.htm",
                                                       "Append page.htm", "Commit page.htm"}));
  EXPECT_TRUE(run.env().files["page.htm"].content == expected);
}

TEST(PageWriterTest, ALargePageGoesOutInBlocksAndWholePiecesInOrder) {
  ScopedFakeRun run;
  std::string expected;
  const std::size_t block = std::size_t{4} << 20;
  {
    PageWriter page("page.htm");
    AppendLines(page, block, expected);
    ASSERT_EQ(run.env().appended.size(), 1u) << "the first block begins publishing";
    EXPECT_GE(run.env().appended[0], block);
    // A chunk's rows after some lines, then rows straight after rows, then
    // pieces too small to be worth a call of their own.
    AppendLines(page, 300, expected);
    for (char c : {'a', 'b'}) {
      std::string rows(100000, c);
      page.AppendWritten(rows);
      expected += rows;
    }
    std::string small(1000, 's');
    page.AppendWritten(small);
    expected += small;
    page.Publish();
  }
  EXPECT_EQ(run.env().appended.size(), 5u);
  EXPECT_EQ(run.env().appended[2], 100000u) << "a large piece is handed on as it is";
  EXPECT_EQ(run.env().appended[3], 100000u);
  EXPECT_TRUE(run.env().files["page.htm"].content == expected);
}

TEST(PageWriterTest, AFailedWriteIsHeldUntilPublishAndNothingIsWrittenAfterIt) {
  ScopedFakeRun run;
  run.env().Fail(FakeEnv::Op::kAppend, FakeEnv::kDiskFull, "page.htm");
  PageWriter page("page.htm");
  std::string expected;
  AppendLines(page, std::size_t{4} << 20, expected);  // the failing block
  page.AppendWritten(std::string(100000, 'r'));
  AppendLines(page, std::size_t{4} << 20, expected);
  EXPECT_EQ(run.env().appended.size(), 1u);
  EXPECT_THROW(page.Publish(), EWriteError);
  EXPECT_EQ(run.env().files.count("page.htm"), 0u);
}

}  // namespace
}  // namespace quendral
