// The platform's own Env on real files, natively and (the Windows build)
// under Wine: the calls the folder's files, the run's limits and publishing
// rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/os.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quendral {
namespace {

namespace fs = std::filesystem;
using ::quendral::testing::TempDir;

// A name beyond ASCII and the code page: UTF-8 as the folder's listing gives it.
const std::string kUnicodeName = "caf\xC3\xA9 \xF0\x9F\x98\x80.zip";

fs::path Utf8Path(const fs::path& folder, const std::string& name) {
  return folder /
         fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

void MakeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_TRUE(fs::exists(path));
}

std::vector<std::string> Listed(os::Env& env, const std::string& folder) {
  std::vector<std::string> names;
  EXPECT_EQ(env.ListFiles(folder, os::ListedLinks::kAll,
                          [&](std::string_view batch) {
                            for (std::size_t at = 0; at < batch.size();) {
                              names.emplace_back(batch.data() + at);
                              at += names.back().size() + 1;
                            }
                          }),
            0);
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever a lookup asks, it finds the same entries; which file one is
// comes where asked for (and with every lookup on POSIX), a folder's too.
TEST(EnvTest, EveryLookUpFindsTheEntryAndAskedForItsIdentityTellsIt) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  MakeFile(Utf8Path(dir.path(), kUnicodeName), "four");
  const std::string folder = dir.path().string();
  const std::string sep(1, os::kPathSeparator);
  struct Case {
    std::string path;
    std::size_t folder_name_at;
    bool found;
    os::EntryKind kind;
  };
  const Case cases[] = {
      {folder + sep + kUnicodeName, folder.size() + 1, true, os::EntryKind::kRegularFile},
      {folder, os::kNoFolderName, true, os::EntryKind::kDirectory},
      {folder + sep + ".", os::kNoFolderName, true, os::EntryKind::kDirectory},
      {folder + sep + "gone.zip", folder.size() + 1, false, os::EntryKind::kRegularFile},
      {folder + sep + "gone" + sep + ".", os::kNoFolderName, false, os::EntryKind::kRegularFile},
  };
  for (const Case& c : cases) {
    for (const os::Ask ask : {os::Ask::kFacts, os::Ask::kWhichFile, os::Ask::kKind}) {
      SCOPED_TRACE(c.path + " asking " + std::to_string(static_cast<int>(ask)));
      os::EntryInfo entry;
      ASSERT_EQ(env.LookUp(c.path, c.folder_name_at, ask, &entry), 0);
      EXPECT_EQ(entry.found, c.found);
      if (!c.found) continue;
      EXPECT_EQ(entry.kind, c.kind);
      if (c.kind == os::EntryKind::kRegularFile) {
        EXPECT_EQ(entry.size, 4u);
      }
      if (ask == os::Ask::kWhichFile || (ask == os::Ask::kFacts && os::kPathSeparator == '/')) {
        EXPECT_TRUE(entry.stamp().identified());
      }
    }
  }
  os::EntryInfo file, again;
  ASSERT_EQ(env.LookUp(cases[0].path, cases[0].folder_name_at, os::Ask::kWhichFile, &file), 0);
  ASSERT_EQ(env.LookUp(cases[0].path, cases[0].folder_name_at, os::Ask::kWhichFile, &again), 0);
  EXPECT_EQ(file.stamp(), again.stamp());
}

TEST(EnvTest, NameKeysCompareAsTheFileSystemComparesNames) {
  os::Env& env = os::PlatformEnv();
  // An entry's name (as paths give it) against a listed one.
  const bool same = env.NameKey("README.TXT", false) == env.NameKey("readme.txt", true);
#if defined(_WIN32)
  EXPECT_TRUE(same);
  EXPECT_EQ(env.NameKey("caf\xC3\xA9", true), env.NameKey("CAF\xC3\x89", true));
#else
  EXPECT_FALSE(same);
  EXPECT_EQ(env.NameKey("a.txt", false), env.NameKey("a.txt", true));
#endif
}

// One entry by two routes: a folder through another, a file and a hard link
// to it; two files are not one, nor is a name that is not there.
TEST(EnvTest, PathsNameOneEntryWhereTheirStampsIdentifyIt) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  const std::string folder = dir.path().string();
  const std::string sep(1, os::kPathSeparator);
  const std::string a = dir.Write("a.txt", "x");
  const std::string b = dir.Write("b.txt", "x");
  fs::create_hard_link(a, folder + sep + "link.txt");
  EXPECT_TRUE(os::SameEntry(env, folder, folder + sep + "sub" + sep + ".."));
  EXPECT_TRUE(os::SameEntry(env, a, folder + sep + "link.txt"));
  EXPECT_FALSE(os::SameEntry(env, a, b));
  EXPECT_FALSE(os::SameEntry(env, a, folder + sep + "gone.txt"));
  EXPECT_FALSE(os::SameEntry(env, folder + sep + "gone.txt", folder + sep + "gone.txt"));
}

// As the file system keeps it: on POSIX to the nanosecond (Wine's C
// runtime sets whole seconds only).
TEST(EnvTest, TheLastWriteIsToldAsTheFileSystemKeepsIt) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  const std::string path = dir.Write("a.txt", "x");
  const auto when =
      std::chrono::system_clock::from_time_t(1089201600) + std::chrono::milliseconds(250);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  const auto kept = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch());
  os::EntryInfo entry;
  ASSERT_EQ(env.LookUp(path, os::kNoFolderName, os::Ask::kFacts, &entry), 0);
  EXPECT_EQ(entry.last_write_ns, kept.count());
#if !defined(_WIN32)
  EXPECT_EQ(entry.last_write_ns, std::int64_t{1089201600250} * 1000000);
#endif
}

// The steady clock goes forward while a thread sleeps; processor time
// only while it computes.
TEST(EnvTest, ClocksGoForwardAsTheirKindSays) {
  os::Env& env = os::PlatformEnv();
  const double before = env.Seconds(os::Clock::kSteady);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(env.Seconds(os::Clock::kSteady), before);
  for (const os::Clock clock : {os::Clock::kProcess, os::Clock::kThread}) {
    const double began = env.Seconds(clock);
    const double until = env.Seconds(os::Clock::kSteady) + 5;
    volatile double sum = 0;
    while (env.Seconds(clock) == began && env.Seconds(os::Clock::kSteady) < until) sum = sum + 1;
    EXPECT_GT(env.Seconds(clock), began);
  }
}

#if !defined(_WIN32)
// The limit of the moment tells: with one descriptor left, one is spare and
// two are not.
TEST(EnvTest, SpareFileHandlesFollowTheDescriptorLimit) {
  os::Env& env = os::PlatformEnv();
  EXPECT_TRUE(env.HasSpareFileHandles(2));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor, and every one below it taken: a limit one
  // above it leaves exactly one.
  const int lowest = dup(STDERR_FILENO);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool one = env.HasSpareFileHandles(1);
  const bool two = env.HasSpareFileHandles(2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(one);
  EXPECT_FALSE(two);
}
#endif

std::string Join(const TempDir& dir, const std::string& name) {
  return dir.path().string() + os::kPathSeparator + name;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadAllOf(os::File& file) {
  std::string bytes;
  EXPECT_EQ(file.ReadAll([&](std::string_view data) {
    bytes.append(data);
    return 0;
  }),
            0);
  return bytes;
}

// The files the publishing calls are tried on: the platform's, in a
// scratch folder, or the fake's, which the same expectations hold to, so
// that the fake cannot drift from the real calls that tests stand in for.
class World {
 public:
  virtual ~World() = default;
  virtual os::Env& env() = 0;
  // The path of `name` in the world's folder.
  virtual std::string Path(const std::string& name) const = 0;
  // Makes the file `name` with `bytes`; its path.
  virtual std::string Write(const std::string& name, const std::string& bytes) = 0;
  // The same for a name as a listing gives it (UTF-8 on Windows).
  virtual void WriteListed(const std::string& name, const std::string& bytes) = 0;
  virtual void MakeFolder(const std::string& name) = 0;
  virtual void AddName(const std::string& path, const std::string& other_name) = 0;
  virtual std::string Contents(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // A lock stays past its file's close, until the file is destroyed.
  virtual bool LockOutlivesClose() const = 0;
  std::string Folder() const { return Path("."); }
};

class PlatformWorld final : public World {
 public:
  os::Env& env() override { return os::PlatformEnv(); }
  std::string Path(const std::string& name) const override {
    return name == "." ? dir_.path().string() : Join(dir_, name);
  }
  std::string Write(const std::string& name, const std::string& bytes) override {
    return dir_.Write(name, bytes);
  }
  void WriteListed(const std::string& name, const std::string& bytes) override {
    MakeFile(Utf8Path(dir_.path(), name), bytes);
  }
  void MakeFolder(const std::string& name) override { fs::create_directory(Path(name)); }
  void AddName(const std::string& path, const std::string& other_name) override {
    fs::create_hard_link(path, Path(other_name));
  }
  std::string Contents(const std::string& path) override { return quendral::Contents(path); }
  bool Exists(const std::string& path) override { return fs::exists(path); }
#if defined(_WIN32)
  bool LockOutlivesClose() const override { return false; }
#else
  bool LockOutlivesClose() const override { return true; }
#endif

 private:
  TempDir dir_;
};

class FakeWorld final : public World {
 public:
  FakeWorld() { env_.AddDirectory("world"); }
  os::Env& env() override { return env_; }
  std::string Path(const std::string& name) const override {
    return name == "." ? "world" : "world" + std::string(1, os::kPathSeparator) + name;
  }
  std::string Write(const std::string& name, const std::string& bytes) override {
    env_.AddFile(Path(name), bytes);
    return Path(name);
  }
  void WriteListed(const std::string& name, const std::string& bytes) override {
    env_.AddFile(Path(name), bytes);
  }
  void MakeFolder(const std::string& name) override { env_.AddDirectory(Path(name)); }
  void AddName(const std::string& path, const std::string&) override {
    env_.pages_that_must_stay.insert(path);
  }
  std::string Contents(const std::string& path) override {
    return env_.files.count(path) != 0 ? env_.files.at(path).content : "";
  }
  bool Exists(const std::string& path) override { return env_.files.count(path) != 0; }
  bool LockOutlivesClose() const override { return true; }

 private:
  testing::FakeEnv env_;
};

class EnvContractTest : public ::testing::TestWithParam<bool> {
 protected:
  EnvContractTest()
      : world_(GetParam() ? std::unique_ptr<World>(std::make_unique<FakeWorld>())
                          : std::unique_ptr<World>(std::make_unique<PlatformWorld>())) {}
  std::unique_ptr<World> world_;
};

INSTANTIATE_TEST_SUITE_P(PlatformAndFake, EnvContractTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& which) {
                           return which.param ? "Fake" : "Platform";
                         });

TEST_P(EnvContractTest, AFolderIsListedByTheNamesItHoldsAndEachIsMeasuredByThatName) {
  os::Env& env = world_->env();
  world_->WriteListed(kUnicodeName, "four");
  world_->Write("plain.txt", "x");
  world_->MakeFolder("sub");
  const std::string folder = world_->Folder();
  EXPECT_EQ(Listed(env, folder), (std::vector<std::string>{kUnicodeName, "plain.txt"}));

  std::string path = folder + os::kPathSeparator + kUnicodeName;
  const std::size_t name_at = folder.size() + 1;
  os::EntryInfo entry;
  ASSERT_EQ(env.LookUp(path, name_at, os::Ask::kFacts, &entry), 0);
  EXPECT_TRUE(os::IsExistingFile(entry));
  EXPECT_EQ(entry.size, 4u);
  EXPECT_EQ(env.CheckAccess(path, os::Access::kRead, name_at), 0);
  path = folder + os::kPathSeparator + "gone.zip";
  ASSERT_EQ(env.LookUp(path, name_at, os::Ask::kFacts, &entry), 0);
  EXPECT_FALSE(entry.found);
}

// A new file is made once; its bytes are read back from the first; a name
// that is taken is told as such.
TEST_P(EnvContractTest, ANewFileIsMadeOnceAndGivesItsBytesBack) {
  os::Env& env = world_->env();
  const std::string path = world_->Path("new.htm");
  std::unique_ptr<os::File> file;
  ASSERT_EQ(env.OpenFile(path, os::OpenMode::kCreateNew, true, &file), 0);
  EXPECT_EQ(file->Append("first "), 0);
  EXPECT_EQ(file->Append("second"), 0);
  EXPECT_EQ(file->Sync(), 0);
  EXPECT_EQ(ReadAllOf(*file), "first second");
  EXPECT_TRUE(file->IsAt(path));
  EXPECT_FALSE(file->IsAt(world_->Write("other.htm", "x")));
  std::unique_ptr<os::File> again;
  const os::ErrorNumber taken = env.OpenFile(path, os::OpenMode::kCreateNew, true, &again);
  EXPECT_EQ(env.ClassifyError(taken), os::ErrorCause::kExists);
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(world_->Contents(path), "first second");
}

// A lock is seen by every other open of the file, and goes with the file
// that held it; POSIX keeps it past the close, until the file is destroyed.
TEST_P(EnvContractTest, ALockIsSeenByOtherOpensUntilItsFileGoes) {
  os::Env& env = world_->env();
  const std::string path = world_->Path("slot");
  std::unique_ptr<os::File> holder, other;
  ASSERT_EQ(env.OpenFile(path, os::OpenMode::kCreateNew, false, &holder), 0);
  ASSERT_EQ(holder->Lock(true), 0);
  // Windows: while the holder has it open, no other open is let in at all.
  auto others_lock = [&] {
    other.reset();
    return env.OpenFile(path, os::OpenMode::kOther, false, &other) == 0 && other->Lock(false) == 0;
  };
  EXPECT_FALSE(others_lock());
  EXPECT_EQ(holder->Close(), 0);
  if (world_->LockOutlivesClose()) {
    EXPECT_FALSE(others_lock()) << "let go at the close";
  }
  holder.reset();
  EXPECT_TRUE(others_lock());

  // Two writers in place: the second is kept out while the first holds it.
  const std::string page = world_->Write("page.htm", "x");
  std::unique_ptr<os::File> first, second;
  ASSERT_EQ(env.OpenFile(page, os::OpenMode::kExisting, false, &first), 0);
  ASSERT_EQ(env.OpenFile(page, os::OpenMode::kExisting, false, &second), 0);
  ASSERT_EQ(first->Lock(true), 0);
  const os::ErrorNumber kept_out = second->Lock(false);
  EXPECT_EQ(env.ClassifyError(kept_out), os::ErrorCause::kInUse) << kept_out;
  first.reset();
  EXPECT_EQ(second->Lock(false), 0);
}

// A rename replaces the old file in one step and takes the name from the
// new one; a removal takes a name; a file written in place is emptied first.
TEST_P(EnvContractTest, RenameReplacesAndInPlaceOverwrites) {
  os::Env& env = world_->env();
  const std::string page = world_->Write("page.htm", "old page, longer than the new");
  const std::string beside = world_->Path(".page.htm.new");
  {
    std::unique_ptr<os::File> file;
    ASSERT_EQ(env.OpenFile(beside, os::OpenMode::kCreateNew, true, &file), 0);
    EXPECT_EQ(file->Append("new page"), 0);
    EXPECT_EQ(file->Close(), 0);
  }
  ASSERT_EQ(env.RenameFile(beside, page), 0);
  env.SyncFolder(world_->Folder());
  EXPECT_EQ(world_->Contents(page), "new page");
  EXPECT_FALSE(world_->Exists(beside));
  {
    std::unique_ptr<os::File> in_place;
    ASSERT_EQ(env.OpenFile(page, os::OpenMode::kExisting, false, &in_place), 0);
    EXPECT_EQ(in_place->Lock(true), 0);
    EXPECT_EQ(in_place->Truncate(), 0);
    EXPECT_EQ(in_place->Append("in place"), 0);
    EXPECT_EQ(in_place->Close(), 0);
  }
  EXPECT_EQ(world_->Contents(page), "in place");
  EXPECT_EQ(env.RemoveFile(page), 0);
  EXPECT_FALSE(world_->Exists(page));
  EXPECT_NE(env.RemoveFile(page), 0);
}

// What a path is, for the choice between replacing and writing in place.
TEST_P(EnvContractTest, StatFileTellsWhatIsAtAPath) {
  os::Env& env = world_->env();
  const std::string page = world_->Write("page.htm", "x");
  os::FileStatus status;
  ASSERT_EQ(env.StatFile(page, &status), 0);
  EXPECT_TRUE(status.exists);
  EXPECT_EQ(status.kind, os::EntryKind::kRegularFile);
  EXPECT_FALSE(status.several_names);
  EXPECT_FALSE(status.mount_point);
  EXPECT_FALSE(status.others_file);
  EXPECT_EQ(status.untrusted_link, "");
  EXPECT_EQ(status.final_name, page);
  EXPECT_GE(status.longest_name, 255u);

  world_->AddName(page, "second-name.htm");
  ASSERT_EQ(env.StatFile(page, &status), 0);
  EXPECT_TRUE(status.several_names);

  ASSERT_EQ(env.StatFile(world_->Path("new.htm"), &status), 0);
  EXPECT_FALSE(status.exists);
  EXPECT_NE(env.StatFile(world_->Path("no-folder") + os::kPathSeparator + "page.htm", &status), 0);

  world_->MakeFolder("folder");
  ASSERT_EQ(env.StatFile(world_->Path("folder"), &status), 0);
  EXPECT_EQ(status.kind, os::EntryKind::kDirectory);
  EXPECT_NE(env.CheckAccess(world_->Path("folder"), os::Access::kWrite, os::kNoFolderName), 0);
  EXPECT_EQ(env.CheckAccess(page, os::Access::kWrite, os::kNoFolderName), 0);
}

// Where the system has runs take turns (Windows), a turn held keeps
// another holder waiting until it is let go, and a wait that runs out is
// told as in use; the file's key is the same by every path to it.
TEST(EnvFilesPlatformTest, ATurnHeldKeepsAnotherWaitingUntilItIsLetGo) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  const std::string page = dir.Write("page.htm", "x");
  os::FileStatus status;
  ASSERT_EQ(env.StatFile(page, &status), 0);
  if (status.turn_key.empty()) GTEST_SKIP() << "this system's runs need no turns";
  os::FileStatus upper;
  std::string shouted = page;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(env.StatFile(shouted, &upper), 0);
  EXPECT_EQ(upper.turn_key, status.turn_key);

  const std::string name = "quendral-test-turn-" + std::to_string(env.Identity().process);
  std::unique_ptr<os::Held> held;
  ASSERT_EQ(env.TakeTurn(name, 1, &held), 0);
  os::ErrorNumber waited = 0;
  std::unique_ptr<os::Held> other;
  std::thread([&] { waited = env.TakeTurn(name, 0.2, &other); }).join();
  EXPECT_EQ(env.ClassifyError(waited), os::ErrorCause::kInUse);
  held.reset();
  std::thread([&] {
    waited = env.TakeTurn(name, 1, &other);
    other.reset();  // let go on the thread that holds it
  }).join();
  EXPECT_EQ(waited, 0);
}

#if !defined(_WIN32)
// A symlink of this user's is followed to the file it leads to.
TEST(EnvFilesPosixTest, StatFileFollowsTheUsersOwnLink) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  const std::string page = dir.Write("page.htm", "x");
  const std::string link = Join(dir, "link.htm");
  ASSERT_EQ(symlink("page.htm", link.c_str()), 0);
  os::FileStatus status;
  ASSERT_EQ(env.StatFile(link, &status), 0);
  EXPECT_EQ(status.final_name, page);
  EXPECT_EQ(status.untrusted_link, "");
}
#endif

// An unnamed file, where the file system has them, is named by LinkAt;
// elsewhere it is not supported, which publishing asks about.
TEST(EnvFilesPlatformTest, AnUnnamedFileIsNamedByLinkAtWhereTheSystemHasThem) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  std::unique_ptr<os::File> file;
  const os::ErrorNumber error =
      env.OpenFile(dir.path().string(), os::OpenMode::kUnnamed, false, &file);
#if defined(_WIN32)
  EXPECT_EQ(env.ClassifyError(error), os::ErrorCause::kNotSupported);
#else
  if (env.ClassifyError(error) == os::ErrorCause::kNotSupported) GTEST_SKIP() << "no O_TMPFILE";
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(file->Append("bytes"), 0);
  const std::string named = Join(dir, "named");
  ASSERT_EQ(file->LinkAt(named), 0);
  EXPECT_TRUE(file->IsAt(named));
  EXPECT_EQ(env.ClassifyError(file->LinkAt(named)), os::ErrorCause::kExists);
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(Contents(named), "bytes");
#endif
}

#if !defined(_WIN32)
// A replacing file gets the old file's mode bits, and nothing the folder
// gave a new file beyond them.
TEST(EnvFilesPlatformTest, CopyMetadataFromGivesTheOldFilesModeBits) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  const std::string old_page = dir.Write("page.htm", "x");
  ASSERT_EQ(chmod(old_page.c_str(), 02640), 0);
  std::unique_ptr<os::File> file;
  ASSERT_EQ(env.OpenFile(Join(dir, "new"), os::OpenMode::kCreateNew, true, &file), 0);
  ASSERT_EQ(file->CopyMetadataFrom(old_page), 0);
  struct stat made {};
  ASSERT_EQ(stat(Join(dir, "new").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 02640u);
}
#endif

}  // namespace
}  // namespace quendral
