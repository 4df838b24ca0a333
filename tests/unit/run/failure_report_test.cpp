/*
 * Checks the failure report byte for byte, first its text alone and then its way to standard
 * output. ComposeFailureReport builds it from a class name, a module, an address and a message;
 * ReportFailure writes it behind what the console still holds and returns the exit status 1. The
 * output goes to a fake environment, so a test reads it back as a string.
 */
#include "run/failure_report.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

TEST(ComposeFailureReportTest, WritesThreeLinesWithTheOffsetInHex) {
  EXPECT_EQ(
      ComposeFailureReport("EFCreateError", "quendral", 0x1A2B3, "Cannot create file out/page.htm"),
      "Exception EFCreateError in module quendral at 0001A2B3.\r\n"
      "Cannot create file out/page.htm.\r\n"
      "\r\n");
}

// A closing blank or bracket does not end a sentence, so the stop goes after it; an empty message
// gets no stop but keeps its line end.
TEST(ComposeFailureReportTest, AddsAFullStopUnlessTheMessageEndsInOneOrIsEmpty) {
  struct Case {
    const char* message;
    const char* line2;
  } cases[] = {{"Stream write error", "Stream write error."},
               {"Cannot create file page.", "Cannot create file page."},
               {"ends in a blank ", "ends in a blank ."},
               {"(bracket)", "(bracket)."},
               {"", ""}};
  for (const Case& c : cases) {
    std::string report = ComposeFailureReport("E", "m", 0, c.message);
    std::string line2 = report.substr(report.find("\r\n") + 2);
    EXPECT_EQ(line2, std::string(c.line2) + "\r\n\r\n") << c.message;
  }
}

TEST(ComposeFailureReportTest, CutsLinesOneAndTwoAt1024Bytes) {
  std::string message = "Cannot create file " + std::string(2000, 'p');
  std::string report = ComposeFailureReport("EFCreateError", "quendral", 0x10, message);
  ASSERT_EQ(report.size(), 1024u + 2);
  std::string line1 = "Exception EFCreateError in module quendral at 00000010.\r\n";
  EXPECT_EQ(report.substr(0, line1.size()), line1);
  EXPECT_EQ(report.substr(line1.size(), 1024 - line1.size()),
            message.substr(0, 1024 - line1.size()));
  EXPECT_EQ(report.substr(1024), "\r\n");
}

TEST(ComposeFailureReportTest, ExactlyFittingReportIsNotCut) {
  std::string line1 = "Exception E in module m at 00000000.\r\n";
  std::string message(1024 - line1.size() - 3, 'x');  // plus "." and CR LF: 1024
  std::string report = ComposeFailureReport("E", "m", 0, message);
  EXPECT_EQ(report, line1 + message + ".\r\n\r\n");
  std::string longer = ComposeFailureReport("E", "m", 0, message + "y");
  EXPECT_EQ(longer, line1 + message + "y.\r" + "\r\n");
}

TEST(ReportFailureTest, WritesHeldBackOutputFirstThenTheReport) {
  ::quendral::testing::FakeEnv env;
  ConsoleStream console(env);
  console.WriteLine("earlier line");
  EXPECT_EQ(env.standard_output, "");
  EInOutError failure(env, ::quendral::testing::FakeEnv::kDenied);
  failure.SetRaiseAddress(reinterpret_cast<const void*>(0x4321));
  EXPECT_EQ(ReportFailure(env, console, failure), 1);
  EXPECT_EQ(env.standard_output,
            "earlier line\r\n"
            "Exception EInOutError in module quendral at 00004321.\r\n"
            "File access denied.\r\n"
            "\r\n");
}

TEST(ReportFailureTest, IgnoresAConsoleThatCannotBeWritten) {
  ::quendral::testing::FakeEnv env;
  env.LimitStandardOutput(0);
  ConsoleStream console(env);
  console.WriteLine("lost");
  // The report is lost as well, yet the status stays 1 and nothing is thrown.
  EXPECT_EQ(ReportFailure(env, console, EWriteError("Stream write error")), 1);
  EXPECT_EQ(env.standard_output, "");
}

}  // namespace
}  // namespace quendral
