#include "publish/publishing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "os/env_wrapper.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using Op = FakeEnv::Op;

constexpr os::ErrorNumber kNone = 0;

// Whether the fake saw `call` ("CreateFile", "Truncate"...) on the page.
bool Called(const FakeEnv& env, const std::string& call) {
  return std::find(env.calls.begin(), env.calls.end(), call + " page.htm") != env.calls.end();
}

// The calls' names alone, of those in `kept`, in order.
std::vector<std::string> CallsAmong(const FakeEnv& env, const std::set<std::string>& kept) {
  std::vector<std::string> names;
  for (const std::string& call : env.calls) {
    std::string name = call.substr(0, call.find(' '));
    if (kept.count(name) != 0) names.push_back(name);
  }
  return names;
}

std::string Slot(int n) { return ".page.htm.quendral-fakehost-s" + std::to_string(n); }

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
    std::unique_ptr<Publication> page;
    outcome.error = BeginPublishing(env, "page.htm", &page);
    if (outcome.error == 0) outcome.error = page->Append("new page");
    if (outcome.error == 0) outcome.error = page->Commit();
  }
  outcome.page = env.files.count("page.htm") ? env.files.at("page.htm").content : "";
  outcome.in_place = Called(env, "Truncate");
  outcome.left_beside = env.PendingFiles();
  return outcome;
}

// One step fails, in a file system with unnamed files and in one without;
// the page is the old one or the whole new one, no file beside it is left,
// and a stop would remove nothing, whatever failed.
TEST(PublishingTest, EachStepThatFailsLeavesTheOldPageOrWritesItInPlace) {
  struct Case {
    const char* what;
    Op op;
    os::ErrorNumber error;  // kDenied, kCrossDevice: writing in place overcomes it
    int times;              // -1: every time
    bool exists;
    bool must_stay;
    bool fails;
    bool in_place;
    bool unnamed_only;  // the step is one of an unnamed file's
  } cases[] = {
      {"nothing fails", Op::kLookUp, kNone, -1, true, false, false, false, false},
      {"a new page", Op::kLookUp, kNone, -1, false, false, false, false, false},
      {"a page that must stay", Op::kLookUp, kNone, -1, true, true, false, true, false},
      {"the page may not be written", Op::kCheckWritable, FakeEnv::kDenied, -1, true, false, true,
       false, false},
      {"no file beside: denied", Op::kCreateFile, FakeEnv::kDenied, -1, true, false, false, true,
       false},
      {"no file beside a new page", Op::kCreateFile, FakeEnv::kDenied, -1, false, false, true,
       false, false},
      {"no file beside: disk full", Op::kCreateFile, FakeEnv::kDiskFull, -1, true, false, true,
       false, false},
      {"no owner for it", Op::kCopyMetadata, FakeEnv::kDenied, -1, true, false, false, true, false},
      {"no metadata: disk full", Op::kCopyMetadata, FakeEnv::kDiskFull, -1, true, false, true,
       false, false},
      {"a write fails", Op::kAppend, FakeEnv::kDiskFull, -1, true, false, true, false, false},
      {"the sync fails", Op::kSync, FakeEnv::kDiskFull, -1, true, false, true, false, false},
      {"no name beside it", Op::kLinkAt, FakeEnv::kDiskFull, -1, true, false, true, false, true},
      {"the name cannot be taken", Op::kRename, FakeEnv::kDenied, -1, true, false, false, true,
       false},
      {"a rename across mounts", Op::kRename, FakeEnv::kCrossDevice, -1, true, false, false, true,
       false},
      // No page to write in place: its own error is told, not a missing page.
      {"a new page's name cannot be taken", Op::kLinkAt, FakeEnv::kDenied, -1, false, false, true,
       false, true},
      {"the name: disk full", Op::kRename, FakeEnv::kDiskFull, -1, true, false, true, false, false},
      {"a reader in the way for a while", Op::kRename, FakeEnv::kInUse, 2, true, false, false,
       false, false},
      {"a reader that stays in the way", Op::kRename, FakeEnv::kInUse, -1, true, false, true, false,
       false},
      {"the page cannot be opened in place", Op::kOpenInPlace, FakeEnv::kDiskFull, -1, true, true,
       true, false, false},
      {"the overwrite fails", Op::kTruncate, FakeEnv::kDiskFull, -1, true, true, true, true, false},
  };
  for (bool unnamed : {true, false}) {
    for (const Case& c : cases) {
      if (c.unnamed_only && !unnamed) continue;
      SCOPED_TRACE(std::string(c.what) + (unnamed ? ", unnamed files" : ", named files"));
      FakeEnv env;
      env.unnamed_files = unnamed;
      if (c.error != kNone) env.Fail(c.op, c.error, "page.htm", c.times);
      const Outcome outcome = Publish(env, c.exists, c.must_stay);
      EXPECT_EQ(outcome.error, c.fails ? c.error : 0);
      const std::string before = c.exists ? "old page" : "";
      EXPECT_EQ(outcome.page, c.fails ? before : "new page");
      EXPECT_EQ(outcome.in_place, c.in_place);
      EXPECT_EQ(outcome.left_beside, 0u);
      EXPECT_EQ(env.removed_on_stop, std::set<std::string>{});
    }
  }
}

// Whose the page and the links to it are, and who holds it: another user's
// link is never followed, another user's file is replaced and never
// written in place, and no lock is waited for without end.
TEST(PublishingTest, AnotherUsersLinkFileOrLockDecidesNothing) {
  struct Case {
    const char* what;
    std::string owner;       // the old page's; "" this user's
    std::string link_owner;  // a link at the page's path and whose; "" none
    bool must_stay;
    Op op;  // fails with `error`
    os::ErrorNumber error;
    bool locked_by_others;
    Audience audience;
    os::ErrorNumber expected;
    bool replaced;  // else the old page is kept
  } cases[] = {
      {"another user's link", "", "uploader", false, Op::kLookUp, kNone, false, Audience::kReaders,
       kUntrustedLink, false},
      {"another user's file", "uploader", "", false, Op::kLookUp, kNone, false, Audience::kReaders,
       kNone, true},
      {"another user's file with more names", "uploader", "", true, Op::kLookUp, kNone, false,
       Audience::kReaders, kNone, true},
      {"another user's file in a folder not to be written", "uploader", "", false, Op::kCreateFile,
       FakeEnv::kDenied, false, Audience::kReaders, kOthersFileStays, false},
      {"another user's file that cannot be renamed over", "uploader", "", false, Op::kRename,
       FakeEnv::kCrossDevice, false, Audience::kReaders, kOthersFileStays, false},
      {"a page written in place that another holds", "", "", true, Op::kLookUp, kNone, true,
       Audience::kReaders, kLockHeld, false},
      {"a private file behind another user's link", "", "uploader", false, Op::kLookUp, kNone,
       false, Audience::kOwner, kNone, true},
      {"a private file with more names", "", "", true, Op::kLookUp, kNone, false, Audience::kOwner,
       kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    env.AddFile("page.htm", "old page");
    FakeEnv::Entry& old = env.files.at("page.htm");
    old.owner = c.owner;
    old.link = !c.link_owner.empty();
    old.link_owner = c.link_owner;
    if (c.must_stay) env.pages_that_must_stay.insert("page.htm");
    if (c.locked_by_others) env.locked_by_others.insert("page.htm");
    if (c.error != kNone) env.Fail(c.op, c.error, "page.htm");
    os::ErrorNumber error = CheckPublishable(env, "page.htm", c.audience);
    EXPECT_EQ(error, c.expected == kUntrustedLink ? kUntrustedLink : kNone);
    std::unique_ptr<Publication> page;
    error = BeginPublishing(env, "page.htm", &page, c.audience);
    if (error == 0) error = page->Append("new page");
    if (error == 0) error = page->Commit();
    page.reset();
    EXPECT_EQ(error, c.expected);
    const FakeEnv::Entry& now = env.files.at("page.htm");
    EXPECT_EQ(now.content, c.replaced ? "new page" : "old page");
    if (c.replaced) {
      EXPECT_EQ(now.owner, "") << "replaced by a file of this user's";
      EXPECT_FALSE(now.link);
    }
    // Nothing of another user's, nor a private file, is written in place or
    // gives its metadata.
    if (!c.owner.empty() || c.audience == Audience::kOwner) {
      EXPECT_FALSE(Called(env, "OpenInPlace"));
      EXPECT_FALSE(Called(env, "CopyMetadataFrom"));
    }
    if (c.expected == kLockHeld) {
      EXPECT_GE(env.Slept(), kLockWaitSeconds);
      EXPECT_LT(env.Slept(), kLockWaitSeconds + 2);
      EXPECT_FALSE(Called(env, "Truncate"));
    } else {
      EXPECT_EQ(env.Slept(), 0);
    }
    EXPECT_EQ(env.PendingFiles(), 0u);
    if (error != 0) {
      const std::string words = DescribePublishing(env, "page.htm", error);
      EXPECT_NE(words.find(c.expected == kUntrustedLink ? "uploader"
                           : c.expected == kLockHeld    ? "30 seconds"
                                                        : "another user's file"),
                std::string::npos)
          << words;
    }
  }
}

// A check that probes makes a file where publishing would make one, and
// removes it: a new page's folder and another user's file's must take one;
// a page of this user's would be written in place where they cannot.
TEST(PublishingTest, AProbingCheckTriesTheFolderWhereANewFileWouldBeMade) {
  struct Case {
    const char* what;
    bool exists;
    std::string owner;
    bool folder_takes_files;
    os::ErrorNumber expected;
    bool probed;
  } cases[] = {
      {"a new page", false, "", true, kNone, true},
      {"a new page where no file can be made", false, "", false, FakeEnv::kDenied, true},
      {"a page of this user's where no file can be made", true, "", false, kNone, false},
      {"another user's file where no file can be made", true, "uploader", false, kOthersFileStays,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    if (c.exists) {
      env.AddFile("page.htm", "old page");
      env.files.at("page.htm").owner = c.owner;
    }
    if (!c.folder_takes_files) env.Fail(Op::kCreateFile, FakeEnv::kDenied, "page.htm");
    EXPECT_EQ(CheckPublishable(env, "page.htm", Audience::kReaders, Check::kLookOnly), kNone);
    EXPECT_TRUE(CallsAmong(env, {"CreateFile"}).empty());
    EXPECT_EQ(CheckPublishable(env, "page.htm", Audience::kReaders, Check::kProbe), c.expected);
    EXPECT_EQ(CallsAmong(env, {"CreateFile"}).size(), c.probed ? 1u : 0u);
    EXPECT_EQ(CallsAmong(env, {"RemoveFile"}).size(), c.probed && c.folder_takes_files ? 1u : 0u);
    EXPECT_EQ(env.files.count("page.htm"), c.exists ? 1u : 0u);
    if (c.exists) {
      EXPECT_EQ(env.files.at("page.htm").content, "old page");
    }
    EXPECT_EQ(env.PendingFiles(), 0u);
    EXPECT_EQ(env.removed_on_stop, std::set<std::string>{});
  }
}

// Where every name beside the page is taken (other runs at work), the run
// fails in words of its own, and the old page stays.
TEST(PublishingTest, EveryNameTakenIsToldInWords) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "named files");
    FakeEnv env;
    env.unnamed_files = unnamed;
    env.Fail(unnamed ? Op::kLinkAt : Op::kCreateFile, FakeEnv::kExists, "page.htm");
    const Outcome outcome = Publish(env, true, false);
    EXPECT_EQ(outcome.error, kNoFreeName);
    EXPECT_EQ(outcome.page, "old page");
    EXPECT_NE(DescribePublishing(env, "page.htm", outcome.error).find("every name beside it"),
              std::string::npos);
  }
}

// A page that must stay (more names than one, a mount point) is never
// replaced, and one that need not is replaced without being opened in place.
TEST(PublishingTest, APageIsReplacedOrWrittenInPlaceNeverBoth) {
  for (const char* how : {"replaced", "several names", "mounted on"}) {
    SCOPED_TRACE(how);
    FakeEnv env;
    if (how[0] == 'm') env.mount_points.insert("page.htm");
    const Outcome outcome = Publish(env, true, how[0] == 's');
    EXPECT_EQ(outcome.page, "new page");
    EXPECT_EQ(Called(env, "OpenInPlace"), how[0] != 'r');
    EXPECT_EQ(CallsAmong(env, {"CreateFile"}).empty(), how[0] != 'r');
  }
}

// The bytes are on the disk before the name goes to them and the folder is
// flushed after; an unnamed file is locked before it gets a name beside
// the page (a sweep would take it for abandoned) and that name is not
// removed after the rename (another run may have taken it by then); a new
// page has no old metadata to carry over.
TEST(PublishingTest, TheStepsComeInTheirOrder) {
  struct Case {
    bool exists;
    bool unnamed;
    std::vector<std::string> calls;
  } cases[] = {
      {true,
       true,
       {"CreateFile", "CopyMetadataFrom", "Append", "Sync", "Lock", "LinkAt", "RenameFile",
        "SyncFolder"}},
      {false, true, {"CreateFile", "Append", "Sync", "LinkAt", "SyncFolder"}},
      // An unnamed file is asked for first.
      {true,
       false,
       {"CreateFile", "CreateFile", "Lock", "CopyMetadataFrom", "Append", "Sync", "RenameFile",
        "SyncFolder"}},
      {false,
       false,
       {"CreateFile", "CreateFile", "Lock", "Append", "Sync", "RenameFile", "SyncFolder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exists ? "replaced" : "new") + (c.unnamed ? ", unnamed" : ""));
    FakeEnv env;
    env.unnamed_files = c.unnamed;
    Publish(env, c.exists, false);
    EXPECT_EQ(CallsAmong(env, {"CreateFile", "CopyMetadataFrom", "Append", "Sync", "Lock", "LinkAt",
                               "RenameFile", "RemoveFile", "SyncFolder"}),
              c.calls);
  }
}

// What killed runs left beside the page goes before this run makes its
// own file; a live run's file (locked), another user's (not to be opened),
// another machine's and another page's stay. The folder is read for
// own-named files only once every slot is in use.
TEST(PublishingTest, OnlyWhatEndedRunsOfThisMachineLeftIsRemoved) {
  struct Case {
    const char* what;
    std::string name;
    bool locked;
    bool unopenable;
    bool every_slot_held;
    bool removed;
  } cases[] = {
      {"a slot nobody holds", Slot(3), false, false, false, true},
      {"a slot a live run holds", Slot(0), true, false, false, false},
      {"another user's slot", Slot(5), false, true, false, false},
      {"another machine's slot", ".page.htm.quendral-otherhost-s1", false, false, false, false},
      {"an ended run's own name, slots free", ".page.htm.quendral-fakehost-77-abc123", false, false,
       false, false},
      {"an ended run's own name", ".page.htm.quendral-fakehost-77-abc123", false, false, true,
       true},
      {"a live run's own name", ".page.htm.quendral-fakehost-77-abc123", true, false, true, false},
      {"another user's own name", ".page.htm.quendral-fakehost-77-abc123", false, true, true,
       false},
      // A tag of the same length, and a longer one that begins as this one.
      {"another machine's own name", ".page.htm.quendral-fakehosx-77-abc123", false, false, true,
       false},
      {"a longer machine name's own name", ".page.htm.quendral-fakehostx-77-abc123", false, false,
       true, false},
      {"another page's own name", ".other.htm.quendral-fakehost-77-abc123", false, false, true,
       false},
      // Look-alikes of an own name that no run makes: kept.
      {"a random part too short", ".page.htm.quendral-fakehost-77-abc12", false, false, true,
       false},
      {"a process that is no number", ".page.htm.quendral-fakehost-7x-abc123", false, false, true,
       false},
      {"a random part of other characters", ".page.htm.quendral-fakehost-77-ABC!23", false, false,
       true, false},
      {"no process", ".page.htm.quendral-fakehost--abc123", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    env.unnamed_files = false;
    env.AddFile(c.name, "left");
    if (c.locked) env.locked_by_others.insert(c.name);
    if (c.unopenable) env.unopenable.insert(c.name);
    if (c.every_slot_held) {
      for (int slot = 0; slot < 8; ++slot) {
        env.AddFile(Slot(slot), "live");
        env.locked_by_others.insert(Slot(slot));
      }
    }
    const Outcome outcome = Publish(env, true, false);
    EXPECT_EQ(outcome.page, "new page");
    EXPECT_EQ(env.files.count(c.name) == 0, c.removed);
    for (int slot = 0; slot < 8 && c.every_slot_held; ++slot) {
      EXPECT_EQ(env.files.count(Slot(slot)), 1u);
    }
    EXPECT_EQ(CallsAmong(env, {"ListFiles"}).size(), c.every_slot_held ? 1u : 0u);
    // The folder is read for own names in the page's turn: another run
    // could take a name between the reading and the removing.
    const auto listed =
        std::find_if(env.calls.begin(), env.calls.end(),
                     [](const std::string& call) { return call.rfind("ListFiles ", 0) == 0; });
    if (listed != env.calls.end()) {
      EXPECT_TRUE(listed != env.calls.begin() && listed[-1].rfind("TakeTurn ", 0) == 0);
    }
    EXPECT_EQ(env.removed_on_stop, std::set<std::string>{});
  }
}

// While the new page has a name beside the page, a stop removes it; once
// it took the page's name, nothing.
TEST(PublishingTest, AStopRemovesTheNamedFileUntilItIsThePage) {
  FakeEnv env;
  env.unnamed_files = false;
  env.AddFile("page.htm", "old page");
  std::unique_ptr<Publication> page;
  ASSERT_EQ(BeginPublishing(env, "page.htm", &page), 0);
  EXPECT_EQ(env.removed_on_stop, std::set<std::string>{Slot(0)});
  ASSERT_EQ(page->Append("new page"), 0);
  ASSERT_EQ(page->Commit(), 0);
  EXPECT_EQ(env.removed_on_stop, std::set<std::string>{});
  EXPECT_EQ(env.files.at("page.htm").content, "new page");
}

// Abandoned at any step (the run failed elsewhere): the page keeps what it
// had and the file beside it goes.
TEST(PublishingTest, AnAbandonedPageLeavesTheOldOneAndNothingBeside) {
  for (int appended : {0, 1, 3}) {
    for (bool must_stay : {false, true}) {
      for (bool unnamed : {false, true}) {
        FakeEnv env;
        env.unnamed_files = unnamed;
        env.AddFile("page.htm", "old page");
        if (must_stay) env.pages_that_must_stay.insert("page.htm");
        {
          std::unique_ptr<Publication> page;
          ASSERT_EQ(BeginPublishing(env, "page.htm", &page), 0);
          for (int i = 0; i < appended; ++i) EXPECT_EQ(page->Append("new"), 0);
        }
        SCOPED_TRACE(std::to_string(appended) + (must_stay ? " must stay" : "") +
                     (unnamed ? " unnamed" : ""));
        EXPECT_EQ(env.files.at("page.htm").content, "old page");
        EXPECT_EQ(env.PendingFiles(), 0u);
        EXPECT_EQ(env.removed_on_stop, std::set<std::string>{});
      }
    }
  }
}

// Another run acting between two steps of this one: `meddle` runs once,
// right after this run's first open of `path` in `mode`; and, where given,
// `on_sleep` at this run's first wait.
class AnotherRunBetween final : public os::EnvWrapper {
 public:
  AnotherRunBetween(FakeEnv& fake, os::OpenMode mode, std::string path,
                    std::function<void()> meddle)
      : EnvWrapper(fake), mode_(mode), path_(std::move(path)), meddle_(std::move(meddle)) {}
  os::ErrorNumber OpenFile(const std::string& path, os::OpenMode mode, bool owner_only,
                           std::unique_ptr<os::File>* file) override {
    const os::ErrorNumber error = EnvWrapper::OpenFile(path, mode, owner_only, file);
    if (error == 0 && meddle_ && mode == mode_ && path == path_) std::exchange(meddle_, {})();
    return error;
  }
  void Sleep(double seconds) override {
    ++sleeps;
    if (on_sleep) std::exchange(on_sleep, {})();
    EnvWrapper::Sleep(seconds);
  }
  std::function<void()> on_sleep;
  int sleeps = 0;

 private:
  const os::OpenMode mode_;
  const std::string path_;
  std::function<void()> meddle_;
};

// Another run's own new file at `name`, where the file this run knew was.
void AnotherRunsFileAt(FakeEnv& fake, const std::string& name, const std::string& content) {
  fake.files.erase(name);
  fake.AddFile(name, content);
  fake.files.at(name).identity = 99;
}

// Publishes "new page" at page.htm through `env`; the first error.
os::ErrorNumber PublishThrough(os::Env& env) {
  std::unique_ptr<Publication> page;
  os::ErrorNumber error = BeginPublishing(env, "page.htm", &page);
  if (error == 0) error = page->Append("new page");
  if (error == 0) error = page->Commit();
  return error;
}

// Between the make of a named temporary and its lock, another run's sweep
// took it for abandoned and removed it, and a third made its own file
// there: this run notices before it writes, and takes the next name; the
// third run's file is never renamed over the page.
TEST(PublishingTest, ATemporaryTakenAwayBeforeItWasHeldIsLeftToItsNewOwner) {
  FakeEnv fake;
  fake.unnamed_files = false;
  fake.AddFile("page.htm", "old page");
  AnotherRunBetween env(fake, os::OpenMode::kCreateNew, Slot(0),
                        [&fake] { AnotherRunsFileAt(fake, Slot(0), "a third run's page"); });
  ASSERT_EQ(PublishThrough(env), 0);
  EXPECT_EQ(fake.files.at("page.htm").content, "new page");
  EXPECT_EQ(fake.files.at(Slot(0)).content, "a third run's page");
  EXPECT_EQ(fake.files.count(Slot(1)), 0u);  // taken, then the page's name
  EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "CreateFile " + Slot(1)),
            fake.calls.end());
}

// The sweep opened an ended run's leftover, and before it held it another
// run made a new file of that name: the sweep removes only the file it
// holds, so the new one stays.
TEST(PublishingTest, TheSweepRemovesANameOnlyWhileItNamesTheFileItHolds) {
  FakeEnv fake;
  fake.AddFile("page.htm", "old page");
  fake.AddFile(Slot(0), "left by an ended run");
  AnotherRunBetween env(fake, os::OpenMode::kOther, Slot(0),
                        [&fake] { AnotherRunsFileAt(fake, Slot(0), "another run's new file"); });
  ASSERT_EQ(PublishThrough(env), 0);
  EXPECT_EQ(fake.files.at("page.htm").content, "new page");
  ASSERT_EQ(fake.files.count(Slot(0)), 1u);
  EXPECT_EQ(fake.files.at(Slot(0)).content, "another run's new file");
}

// Two runs that write one page in place take turns by its lock: while
// another run's write holds it, this one waits, and writes once it is let
// go; held for the whole wait, this one gives up and leaves the page as
// the other wrote it.
TEST(PublishingTest, RunsThatWriteOnePageInPlaceTakeTurns) {
  for (bool let_go : {true, false}) {
    SCOPED_TRACE(let_go ? "let go during the wait" : "held throughout");
    FakeEnv fake;
    fake.AddFile("page.htm", "old page");
    fake.pages_that_must_stay.insert("page.htm");
    std::unique_ptr<os::File> other_run;
    ASSERT_EQ(fake.OpenFile("page.htm", os::OpenMode::kExisting, false, &other_run), 0);
    ASSERT_EQ(other_run->Lock(false), 0);
    AnotherRunBetween env(fake, os::OpenMode::kOther, "", {});
    if (let_go) env.on_sleep = [&other_run] { other_run.reset(); };
    const os::ErrorNumber error = PublishThrough(env);
    EXPECT_GT(env.sleeps, 0);
    EXPECT_TRUE(Called(fake, "Truncate") == let_go);
    if (let_go) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(fake.files.at("page.htm").content, "new page");
    } else {
      EXPECT_EQ(error, kLockHeld);
      EXPECT_EQ(fake.files.at("page.htm").content, "old page");
    }
  }
}

// Another process of the session holds the page's turn for longer than a
// run waits: the run goes on alone, and publishes; its turn is asked by the
// name every run gives it.
TEST(PublishingTest, ATurnThatCannotBeHadLeavesTheRunToGoOnAlone) {
  FakeEnv env;
  env.turns_held_by_others = true;
  const Outcome outcome = Publish(env, true, false);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.page, "new page");
  const auto turn = std::find_if(env.calls.begin(), env.calls.end(), [](const std::string& call) {
    return call.rfind("TakeTurn ", 0) == 0;
  });
  ASSERT_NE(turn, env.calls.end());
  EXPECT_EQ(turn->size(), std::string("TakeTurn quendral-page-").size() + 16);
}

}  // namespace
}  // namespace quendral
