// The platform's own Env on real files, natively and (the Windows build)
// under Wine: the calls the folder's files and the run's limits rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "os/os.h"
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
  EXPECT_EQ(env.ListFiles(folder,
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

TEST(EnvTest, AFolderIsListedByTheNamesItHoldsAndEachIsMeasuredByThatName) {
  os::Env& env = os::PlatformEnv();
  TempDir dir;
  MakeFile(Utf8Path(dir.path(), kUnicodeName), "four");
  MakeFile(dir.path() / "plain.txt", "x");
  fs::create_directory(dir.path() / "sub");
  const std::string folder = dir.path().string();
  EXPECT_EQ(Listed(env, folder), (std::vector<std::string>{kUnicodeName, "plain.txt"}));

  std::string path = folder + os::kPathSeparator + kUnicodeName;
  const std::size_t name_at = folder.size() + 1;
  os::EntryInfo entry;
  ASSERT_EQ(env.LookUpListed(path, name_at, &entry), 0);
  EXPECT_TRUE(os::IsExistingFile(entry));
  EXPECT_EQ(entry.size, 4u);
  EXPECT_EQ(env.CheckReadableListed(path, name_at), 0);
  path = folder + os::kPathSeparator + "gone.zip";
  ASSERT_EQ(env.LookUpListed(path, name_at, &entry), 0);
  EXPECT_FALSE(entry.found);
}

TEST(EnvTest, NameKeysCompareAsTheFileSystemComparesNames) {
  os::Env& env = os::PlatformEnv();
  // An entry's name (as paths give it) against a listed one.
  const bool same = env.NameKey("README.TXT") == env.ListedNameKey("readme.txt");
#if defined(_WIN32)
  EXPECT_TRUE(same);
  EXPECT_EQ(env.ListedNameKey("caf\xC3\xA9"), env.ListedNameKey("CAF\xC3\x89"));
#else
  EXPECT_FALSE(same);
  EXPECT_EQ(env.NameKey("a.txt"), env.ListedNameKey("a.txt"));
#endif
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
  ASSERT_EQ(env.LookUp(path, &entry), 0);
  EXPECT_EQ(entry.last_write_ns, kept.count());
#if !defined(_WIN32)
  EXPECT_EQ(entry.last_write_ns, std::int64_t{1089201600250} * 1000000);
#endif
}

TEST(EnvTest, TheSteadyClockGoesForward) {
  os::Env& env = os::PlatformEnv();
  const double before = env.SteadySeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(env.SteadySeconds(), before);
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

}  // namespace
}  // namespace quendral
