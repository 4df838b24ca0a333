/*
 * Drives ConsoleStream over FakeEnv and checks when lines reach standard output: held in a buffer
 * for plain output, passed on line by line to a terminal. The fake keeps the bytes and counts the
 * writes, so buffering shows as a count. Failures arrive as EInOutError carrying the environment's
 * error number.
 */
#include "base/console.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

TEST(ConsoleStreamTest, HoldsLinesBackUntilTheBufferFillsOrAFlush) {
  FakeEnv env;
  ConsoleStream console(env);
  console.WriteLine("first");
  console.WriteLine("");
  EXPECT_EQ(env.standard_output, "");
  std::string long_line(ConsoleStream::kBufferSize, 'x');
  console.WriteLine(long_line);
  EXPECT_EQ(env.standard_output, "first\r\n\r\n" + long_line + "\r\n");
  console.WriteLine("last");
  console.Flush();
  EXPECT_EQ(env.standard_output, "first\r\n\r\n" + long_line + "\r\nlast\r\n");
  // One write carried the first three lines together, 9 held bytes and then the long line; the
  // other is the flush of "last".
  EXPECT_EQ(env.stdout_writes, 2u);
}

TEST(ConsoleStreamTest, TerminalGetsEachLineAsItEnds) {
  FakeEnv env;
  env.terminal = true;
  ConsoleStream console(env);
  console.WriteLine("one");
  EXPECT_EQ(env.standard_output, "one\r\n");
  console.WriteLine("two");
  EXPECT_EQ(env.standard_output, "one\r\ntwo\r\n");
}

TEST(ConsoleStreamTest, FailedWriteRaisesOnceAndTheBytesAreNotWrittenAgain) {
  FakeEnv env;
  env.LimitStandardOutput(3);
  ConsoleStream console(env);
  console.WriteLine("lost line");
  try {
    console.Flush();
    FAIL() << "nothing raised";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.Cause(), FakeEnv::kDiskFull);
  }
  // The failed flush dropped what was left: 3 of the 11 bytes went out, and a second flush neither
  // raises nor adds to them.
  EXPECT_NO_THROW(console.Flush());
  EXPECT_EQ(env.standard_output, "los");
}

TEST(ConsoleStreamTest, StandardOutputNotOpenFailsAtTheFirstLine) {
  FakeEnv env;
  env.stdout_open = false;
  ConsoleStream console(env);
  try {
    console.WriteLine("first");
    FAIL() << "nothing raised";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.Cause(), FakeEnv::kBadHandle);
  }
  EXPECT_EQ(env.stdout_writes, 0u);
}

}  // namespace
}  // namespace quendral
