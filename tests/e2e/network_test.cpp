// Listed files on a FUSE file system, as on a network share: every lookup
// and open goes to a daemon and back, so the run's workers mostly wait and
// grow in number. The page must be the one the local folder gives. Mounting
// needs root, /dev/fuse and Debian's bindfs; the test says so and skips
// elsewhere.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/subprocess.h"
#include "e2e/workspace.h"

namespace quendral::testing {
namespace {

namespace fs = std::filesystem;

// Why a FUSE mount cannot be made here, or empty when it can.
std::string WhyNoFuse() {
  if (geteuid() != 0) return "mounting FUSE file systems needs root here";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
    return "bindfs is missing (apt-get install bindfs)";
  }
  return "";
}

// `source` seen through bindfs at `target` for the scope.
class FuseMount {
 public:
  FuseMount(const std::string& source, const std::string& target) : target_(target) {
    fs::create_directories(target);
    mounted_ = std::system(("bindfs '" + source + "' '" + target + "'").c_str()) == 0;
  }
  ~FuseMount() {
    if (mounted_ && std::system(("fusermount -u '" + target_ + "' 2>/dev/null").c_str()) != 0) {
      umount2(target_.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

TEST(NetworkTest, ThePageFromAFuseMountIsThePageFromTheLocalFolder) {
  const std::string why = WhyNoFuse();
  if (!why.empty()) GTEST_SKIP() << why;
  Workspace work;
  // Long enough for the workers, with missing files and a second section.
  std::string entries = "[files]\r\nReleases\r\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "release-" + std::to_string(i) + ".zip";
    if (i % 10 != 7)
      work.WriteFile("files/" + name, static_cast<std::uint64_t>(i) * 4099,
                     kMarch5th2004 + i * 86400);
    entries += name + "|Release " + std::to_string(i) + "\r\n";
  }
  entries += "[files2]\r\nOld\r\nrelease-1.zip\r\ngone.zip|x\r\n";
  work.Write("template.htm", "<table>\n****1\n****2\n</table>\n");
  const std::string options = "[options]\r\ntemplate=template.htm\r\nserverdir=dl\r\n";
  work.Write("local.txt", options + "page=local.htm\r\ntargetdir=files\r\n" + entries);
  work.Write("fuse.txt", options + "page=fuse.htm\r\ntargetdir=share\r\n" + entries);

  FuseMount share(work.Path("files"), work.Path("share"));
  if (!share.mounted()) GTEST_SKIP() << "bindfs could not mount here";
  RunResult local = work.Run({"local.txt"});
  RunResult fuse = work.Run({"fuse.txt"});
  EXPECT_EQ(local.exit_status, 0) << local.errors;
  EXPECT_EQ(fuse.exit_status, 0) << fuse.errors;
  EXPECT_EQ(fuse.output, local.output);
  EXPECT_EQ(fuse.errors, local.errors);
  EXPECT_NE(local.output.find("OI! This file doesn't exist - release-7.zip|Release 7\r\n"),
            std::string::npos);
  const std::string page = work.Read("local.htm");
  EXPECT_NE(page.find("release-2999.zip</a>"), std::string::npos);
  EXPECT_EQ(work.Read("fuse.htm"), page);
}

}  // namespace
}  // namespace quendral::testing
