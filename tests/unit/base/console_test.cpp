#include "base/console.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using ::quendral::testing::ScopedFakeRun;

TEST(ConsoleStreamTest, HoldsLinesBackUntilTheBufferFillsOrAFlush) {
  ScopedFakeRun scope;
  FakeEnv& env = scope.env();
  WriteConsoleLine("first");
  WriteConsoleLine("");
  EXPECT_EQ(env.standard_output, "");
  std::string long_line(ConsoleStream::kBufferSize, 'x');
  WriteConsoleLine(long_line);
  EXPECT_EQ(env.standard_output, "first\r\n\r\n" + long_line + "\r\n");
  WriteConsoleLine("last");
  Console().Flush();
  EXPECT_EQ(env.standard_output, "first\r\n\r\n" + long_line + "\r\nlast\r\n");
  EXPECT_EQ(env.stdout_writes, 2u);
}

TEST(ConsoleStreamTest, TerminalGetsEachLineAsItEnds) {
  ScopedFakeRun scope;
  scope.env().terminal = true;
  WriteConsoleLine("one");
  EXPECT_EQ(scope.env().standard_output, "one\r\n");
  WriteConsoleLine("two");
  EXPECT_EQ(scope.env().standard_output, "one\r\ntwo\r\n");
}

TEST(ConsoleStreamTest, FailedWriteRaisesOnceAndTheBytesAreNotWrittenAgain) {
  ScopedFakeRun scope;
  scope.env().LimitStandardOutput(3);
  WriteConsoleLine("lost line");
  try {
    Console().Flush();
    FAIL() << "nothing raised";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.ErrorCode(), FakeEnv::kDiskFull);
  }
  EXPECT_NO_THROW(Console().Flush());
  EXPECT_EQ(scope.env().standard_output, "los");
}

TEST(ConsoleStreamTest, StandardOutputNotOpenFailsAtTheFirstLine) {
  ScopedFakeRun scope;
  scope.env().stdout_open = false;
  try {
    WriteConsoleLine("first");
    FAIL() << "nothing raised";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.ErrorCode(), FakeEnv::kBadHandle);
  }
  EXPECT_EQ(scope.env().stdout_writes, 0u);
}

}  // namespace
}  // namespace quendral
