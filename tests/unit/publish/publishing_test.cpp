#include "publish/publishing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using Op = FakeEnv::Op;

constexpr os::ErrorNumber kNone = 0;

// Whether the fake saw `call` ("MakeFileBeside", "Overwrite"...) for the page.
bool Called(const FakeEnv& env, const std::string& call) {
  return std::find(env.calls.begin(), env.calls.end(), call + " page.htm") != env.calls.end();
}

// A page published step by step, with one step failing; what is left.
struct Outcome {
  os::ErrorNumber error = 0;  // of BeginPublishing, Append or Commit, the first
  std::string page;           // "" when there is none
  bool in_place = false;      // the page's own file took the bytes
  std::size_t left_beside = 0;
};

Outcome Publish(FakeEnv& env, bool exists, bool must_stay) {
  if (exists) env.AddFile("page.htm", "old page");
  if (must_stay) env.pages_that_must_stay.insert("page.htm");
  Outcome outcome;
  {
    std::unique_ptr<WritableFile> page;
    outcome.error = BeginPublishing(env, "page.htm", &page);
    if (outcome.error == 0) outcome.error = page->Append("new page");
    if (outcome.error == 0) outcome.error = page->Commit();
  }
  outcome.page = env.files.count("page.htm") ? env.files.at("page.htm").content : "";
  outcome.in_place = Called(env, "Overwrite");
  outcome.left_beside = env.PendingPages();
  return outcome;
}

// One step fails; the page is the old one or the whole new one, and no file
// beside it is left, whatever failed.
TEST(PublishingTest, EachStepThatFailsLeavesTheOldPageOrWritesItInPlace) {
  struct Case {
    const char* what;
    Op op;
    os::ErrorNumber error;  // kDenied: writing in place overcomes it
    bool exists;
    bool must_stay;
    bool fails;
    bool in_place;
  } cases[] = {
      {"nothing fails", Op::kLookUp, kNone, true, false, false, false},
      {"a new page", Op::kLookUp, kNone, false, false, false, false},
      {"a page that must stay", Op::kLookUp, kNone, true, true, false, true},
      {"the page may not be written", Op::kInspectPage, FakeEnv::kDenied, true, false, true, false},
      {"no file beside: denied", Op::kMakeFileBeside, FakeEnv::kDenied, true, false, false, true},
      {"no file beside a new page", Op::kMakeFileBeside, FakeEnv::kDenied, false, false, true,
       false},
      {"no file beside: disk full", Op::kMakeFileBeside, FakeEnv::kDiskFull, true, false, true,
       false},
      {"no owner for it", Op::kCarryOverMetadata, FakeEnv::kDenied, true, false, false, true},
      {"no metadata: disk full", Op::kCarryOverMetadata, FakeEnv::kDiskFull, true, false, true,
       false},
      {"a write fails", Op::kAppend, FakeEnv::kDiskFull, true, false, true, false},
      {"the flush fails", Op::kFlush, FakeEnv::kDiskFull, true, false, true, false},
      {"the name cannot be taken", Op::kTakePageName, FakeEnv::kDenied, true, false, false, true},
      // No page to write in place: its own error is told, not a missing page.
      {"a new page's name cannot be taken", Op::kTakePageName, FakeEnv::kDenied, false, false, true,
       false},
      {"the name: disk full", Op::kTakePageName, FakeEnv::kDiskFull, true, false, true, false},
      {"the page cannot be opened in place", Op::kOpenPageInPlace, FakeEnv::kDiskFull, true, true,
       true, false},
      {"the overwrite fails", Op::kOverwrite, FakeEnv::kDiskFull, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    if (c.error != kNone) env.Fail(c.op, c.error, "page.htm");
    const Outcome outcome = Publish(env, c.exists, c.must_stay);
    EXPECT_EQ(outcome.error, c.fails ? c.error : 0);
    const std::string before = c.exists ? "old page" : "";
    EXPECT_EQ(outcome.page, c.fails ? before : "new page");
    EXPECT_EQ(outcome.in_place, c.in_place);
    EXPECT_EQ(outcome.left_beside, 0u);
  }
}

// A page that must stay is never replaced, and one that need not is
// replaced without being opened in place.
TEST(PublishingTest, APageIsReplacedOrWrittenInPlaceNeverBoth) {
  for (bool must_stay : {false, true}) {
    SCOPED_TRACE(must_stay ? "must stay" : "replaced");
    FakeEnv env;
    Publish(env, true, must_stay);
    EXPECT_EQ(Called(env, "MakeFileBeside"), !must_stay);
    EXPECT_EQ(Called(env, "OpenPageInPlace"), must_stay);
  }
}

// The bytes are on the disk before the page's name goes to them; what
// ended runs left is removed before this run makes its own; a new page has
// no old metadata to carry over.
TEST(PublishingTest, TheStepsComeInTheirOrder) {
  struct Case {
    bool exists;
    std::vector<std::string> calls;
  } cases[] = {
      {true,
       {"InspectPage", "RemoveAbandonedTemporaries", "MakeFileBeside", "CarryOverMetadata",
        "Append", "Flush", "TakePageName"}},
      {false,
       {"InspectPage", "RemoveAbandonedTemporaries", "MakeFileBeside", "Append", "Flush",
        "TakePageName"}},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    Publish(env, c.exists, false);
    std::vector<std::string> calls;
    for (const std::string& call : env.calls) calls.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ(calls, c.calls) << (c.exists ? "replaced" : "new");
  }
}

// Abandoned at any step (the run failed elsewhere): the page keeps what it
// had and the file beside it goes.
TEST(PublishingTest, AnAbandonedPageLeavesTheOldOneAndNothingBeside) {
  for (int appended : {0, 1, 3}) {
    for (bool must_stay : {false, true}) {
      FakeEnv env;
      env.AddFile("page.htm", "old page");
      if (must_stay) env.pages_that_must_stay.insert("page.htm");
      {
        std::unique_ptr<WritableFile> page;
        ASSERT_EQ(BeginPublishing(env, "page.htm", &page), 0);
        for (int i = 0; i < appended; ++i) EXPECT_EQ(page->Append("new"), 0);
      }
      EXPECT_EQ(env.files.at("page.htm").content, "old page") << appended << " " << must_stay;
      EXPECT_EQ(env.PendingPages(), 0u);
    }
  }
}

}  // namespace
}  // namespace quendral
