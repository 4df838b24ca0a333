/*
 * Runs ReadOptions on small filespecs and checks the settings, option lines and template lines it
 * returns. The fixture keeps a template ready in a fake environment; each Read stores its text as
 * list.txt there and keeps the whole result for the test to inspect. Problems in the options or
 * the template show as an unusable result, while a filespec that exists but cannot be read raises.
 * The last test repeats the missing cases on the real platform.
 */
#include "filespec/options.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/errors.h"
#include "filespec/run_settings.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

class ReadOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { env().AddFile("a.htm", "<html>\n****1\n</html>\n"); }

  FakeEnv& env() { return env_; }

  bool Read(const std::string& filespec) {
    env().AddFile("list.txt", filespec);
    read_ = ReadOptions(env(), "list.txt");
    return read_.usable;
  }

  FakeEnv env_;
  Filespec read_;
  // Refers into read_, which Read assigns over in place, so it shows the latest result without
  // being bound again.
  const RunSettings& settings_ = read_.settings;
};

TEST_F(ReadOptionsTest, AllOptionsSetGivesTrueAndTheLoadedLists) {
  EXPECT_TRUE(
      Read("[options]\ntemplate=a.htm\npage=out.htm\ntargetdir=files\n"
           "serverdir=\"dl\"\n[files]\nHeading\n"));
  const RunSettings& s = settings_;
  EXPECT_EQ(s.TemplateName, "a.htm");
  EXPECT_EQ(s.PageName, "out.htm");
  EXPECT_EQ(s.TargetDir, "files");
  EXPECT_EQ(s.ServerDir, "dl");
  // The text keeps the quotes around dl that ServerDir has lost: dequoting touches the setting and
  // not the stored line. Line ends given as LF are written as CR LF.
  EXPECT_EQ(read_.text.WrittenForm(),
            "[options]\r\ntemplate=a.htm\r\npage=out.htm\r\ntargetdir=files\r\n"
            "serverdir=\"dl\"\r\n[files]\r\nHeading\r\n");
  // Only the four key lines count; the two headers and Heading do not.
  EXPECT_EQ(read_.options.Count(), 4u);
  EXPECT_EQ(read_.template_lines, (LineList{"<html>", "****1", "</html>"}));
}

// The target folder's one lookup tells a file system that answers in round
// trips from one whose lookups are the processor's work.
TEST_F(ReadOptionsTest, ATargetFolderWhoseLookupWaitsIsTold) {
  env().AddDirectory("files");
  const std::string filespec = "[options]\ntemplate=a.htm\npage=out.htm\ntargetdir=files\n";
  // The same text is read before and after the wait is set, so the delay alone can change the
  // flag.
  EXPECT_TRUE(Read(filespec));
  EXPECT_FALSE(settings_.target_waits);
  env().lookup_wait = std::chrono::milliseconds(2);
  EXPECT_TRUE(Read(filespec));
  EXPECT_TRUE(settings_.target_waits);
  EXPECT_EQ(env().standard_error, "");
}

TEST_F(ReadOptionsTest, ServerDirIsNotRequired) {
  EXPECT_TRUE(Read("[options]\ntemplate=a.htm\npage=out.htm\ntargetdir=files\n"));
  EXPECT_EQ(settings_.ServerDir, "");
}

TEST_F(ReadOptionsTest, MissingRequiredOptionsGiveFalse) {
  // SetUp has stored a.htm, so no case fails merely because the template file is absent.
  const char* cases[] = {
      "[options]\npage=out.htm\ntargetdir=files\n",                     // no template
      "[options]\ntemplate=a.htm\ntargetdir=files\n",                   // no page
      "[options]\ntemplate=a.htm\npage=out.htm\n",                      // no targetdir
      "[options]\ntemplate=a.htm\npage=\"\"\ntargetdir=files\n",        // empty after dequoting
      "[options]\ntemplate=\ntemplate=a.htm\npage=p\ntargetdir=files",  // first key wins
      "template=a.htm\npage=p\ntargetdir=files\n",                      // no section
  };
  for (const char* filespec : cases) {
    EXPECT_FALSE(Read(filespec)) << filespec;
  }
}

TEST_F(ReadOptionsTest, MissingTemplateEmptiesTemplateNameButReadsTheRest) {
  EXPECT_FALSE(
      Read("[options]\ntemplate=gone.htm\npage=out.htm\ntargetdir=files\n"
           "serverdir=dl\n"));
  const RunSettings& s = settings_;
  // The name given was gone.htm: a failed load clears it, while the later keys are still read.
  EXPECT_EQ(s.TemplateName, "");
  EXPECT_EQ(s.PageName, "out.htm");
  EXPECT_EQ(s.TargetDir, "files");
  EXPECT_EQ(s.ServerDir, "dl");
  EXPECT_TRUE(read_.template_lines.Empty());
}

TEST_F(ReadOptionsTest, UnreadableTemplateIsTreatedAsMissing) {
  // The failure is tied to a.htm, so list.txt still loads and the denial ends in false, not in an
  // exception.
  env().Fail(FakeEnv::Op::kReadWholeFile, FakeEnv::kDenied, "a.htm");
  EXPECT_FALSE(Read("[options]\ntemplate=a.htm\npage=out.htm\ntargetdir=files\n"));
  EXPECT_EQ(settings_.TemplateName, "");
}

TEST_F(ReadOptionsTest, MissingFilespecOrADirectoryGivesFalseAndReadsNothing) {
  env().AddDirectory("folder");
  for (const char* name : {"absent.txt", "folder"}) {
    const Filespec read = ReadOptions(env(), name);
    EXPECT_FALSE(read.usable) << name;
    // The name is kept even when nothing could be read.
    EXPECT_EQ(read.settings.FileSpecName, name);
    EXPECT_EQ(read.settings.PageName, "") << name;
  }
  // One lookup for each name and no read after it: the lookup alone settles both cases.
  EXPECT_EQ(env().calls, (std::vector<std::string>{"LookUp absent.txt", "LookUp folder"}));
}

TEST_F(ReadOptionsTest, FilespecThatCannotBeLoadedRaises) {
  // Here the lookup finds the file and the read fails, which raises instead of giving false.
  env().Fail(FakeEnv::Op::kReadWholeFile, FakeEnv::kDenied, "list.txt");
  EXPECT_THROW(Read("[options]\n"), EFOpenError);
}

TEST(ReadOptionsRealFilesTest, MissingFilespecAndDirectoryGiveFalse) {
  ::quendral::testing::TempDir dir;
  for (const std::string& name : {dir.File("absent.txt"), dir.path().string()}) {
    EXPECT_FALSE(ReadOptions(os::PlatformEnv(), name).usable) << name;
  }
}

}  // namespace
}  // namespace quendral
