/*
 * Checks how a path becomes a FileFactsResult: whether the entry exists, and its size and date as
 * labels. Tests of sizes, existence, time zones and permissions go through PlatformEnv to real
 * files in a TempDir, while FakeEnv injects errors and records calls, so that the order of lookup
 * and opening can be checked too. FileFacts gets its date format as an argument, and the tests
 * pass the fixed kDates, which keeps the labels independent of the machine's locale. The
 * formatting helpers are also tested directly, with values that no real file need have.
 */
#include "page/file_facts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/errors.h"
#include "support/fake_env.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;
using ::quendral::testing::TempDir;
#if !defined(_WIN32)
using ::quendral::testing::ScopedTimeZone;
#endif

// The built-in date locale, as in the C locale.
const DateLocale kDates{};

struct SizeCase {
  std::uint64_t size;
  const char* label;
};

// GoogleTest finds this by the argument's namespace and names a failing case by its size instead
// of dumping the struct's bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.size; }

class SizeLabelTest : public ::testing::TestWithParam<SizeCase> {};

// Real files; the large ones are sparse, so they cost no disk.
TEST_P(SizeLabelTest, LabelsTheFileSize) {
  TempDir dir;
  std::string path = dir.Write("file.bin", "");
  std::filesystem::resize_file(path, GetParam().size);
  FileFactsResult facts = FileFacts(os::PlatformEnv(), kDates, path);
  EXPECT_TRUE(facts.Exists);
  EXPECT_EQ(facts.SizeLabel, GetParam().label);
}

// The unit changes at the decimal limits 10000 and 10000000, but the division is by 1024 or
// 1048576 and drops the remainder. So 10000 bytes give 9KB (9.77) and 10000000 bytes give 9MB
// (9.54), and the number drops at each change of unit.
INSTANTIATE_TEST_SUITE_P(Bands, SizeLabelTest,
                         ::testing::Values(SizeCase{0, "0 bytes"}, SizeCase{1, "1 bytes"},
                                           SizeCase{9999, "9999 bytes"}, SizeCase{10000, "9KB"},
                                           SizeCase{10240, "10KB"}, SizeCase{9999999, "9765KB"},
                                           SizeCase{10000000, "9MB"}, SizeCase{10485760, "10MB"},
                                           SizeCase{3ull << 30, "3072MB"}));

// MB is the largest unit, so the number just grows: 2^40 / 2^20 is 1048576, and UINT64_MAX gives
// 2^44 - 1.
TEST(FormatSizeLabelTest, CountsBeyondThirtyTwoBits) {
  EXPECT_EQ(FormatSizeLabel(1ull << 40), "1048576MB");
  EXPECT_EQ(FormatSizeLabel(UINT64_MAX), "17592186044415MB");
}

TEST(ExistenceTest, OnlyPresentNonDirectoryEntriesExist) {
  TempDir dir;
  std::string file = dir.Write("a.zip", "x");
  dir.Write(".hidden", "x");
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {file, true},
      {dir.File(".hidden"), true},
      {dir.File("missing.zip"), false},
      {dir.path().string(), false},
      {dir.path().string() + std::string(1, os::kPathSeparator), false},  // an empty name
      {file + std::string(1, os::kPathSeparator), false},
      {dir.File(std::string(5000, 'n')), false},  // rejected as too long
      {dir.File("a.z?p"), false},                 // no wildcards
      {dir.File("*"), false},
  };
  for (const Case& c : cases) {
    FileFactsResult facts = FileFacts(os::PlatformEnv(), kDates, c.path);
    EXPECT_EQ(facts.Exists, c.exists) << c.path;
    // These paths give a plain result with empty labels and no exception, even the name that is
    // too long; a lookup refused for lack of access throws instead.
    if (!c.exists) {
      EXPECT_EQ(facts.DateLabel, "");
      EXPECT_EQ(facts.SizeLabel, "");
    }
  }
}

// The day is not padded; the year is filled up to four digits but never cut, so 987 becomes 0987
// and 12345 stays whole. An empty separator simply joins the three parts.
TEST(DateLabelTest, WritesDayMonthNameAndPaddedYear) {
  EXPECT_EQ(FormatDateLabel(kDates, {2004, 3, 5}), "5/Mar/2004");
  EXPECT_EQ(FormatDateLabel(kDates, {2004, 7, 7}), "7/Jul/2004");
  EXPECT_EQ(FormatDateLabel(kDates, {1999, 12, 31}), "31/Dec/1999");
  EXPECT_EQ(FormatDateLabel(kDates, {987, 1, 1}), "1/Jan/0987");
  EXPECT_EQ(FormatDateLabel(kDates, {12345, 2, 28}), "28/Feb/12345");
  EXPECT_EQ(FormatDateLabel(MakeDateLocale(os::RawLocale{"-", {}}), {2004, 7, 7}), "7-Jul-2004");
  EXPECT_EQ(FormatDateLabel(MakeDateLocale(os::RawLocale{"", {}}), {2004, 7, 7}), "7Jul2004");
}

// An empty separator counts as a choice and is kept, while a missing one, or one of two characters
// such as ". ", becomes "/". Month names fall back one by one, so a single empty name does not
// discard its neighbours.
TEST(MakeDateLocaleTest, AppliesTheFallbacks) {
  os::RawLocale raw;
  raw.month_abbreviations = {"jan", "",    "mrt", "apr", "mei", "jun",
                             "jul", "aug", "sep", "okt", "nov", "dec"};
  struct Case {
    std::optional<std::string> separator;
    std::string used;
  } cases[] = {{"/", "/"}, {"-", "-"}, {".", "."}, {"", ""}, {". ", "/"}, {std::nullopt, "/"}};
  for (const Case& c : cases) {
    raw.date_separator = c.separator;
    DateLocale locale = MakeDateLocale(raw);
    EXPECT_EQ(locale.separator, c.used) << c.separator.value_or("(none)");
    EXPECT_EQ(locale.months[0], "jan");
    EXPECT_EQ(locale.months[1], "Feb");  // empty name: the built-in one
    EXPECT_EQ(locale.months[2], "mrt");
  }
  DateLocale none = MakeDateLocale(os::RawLocale{});
  EXPECT_EQ(none.separator, "/");
  EXPECT_EQ(none.months[4], "May");
  EXPECT_EQ(none.months[11], "Dec");
}

// The lookup succeeds and only the opening fails, so even kNotFound raises here instead of
// reporting a file that does not exist. An error number without a wording of its own appears in
// the message, as 1453 does.
TEST(FileFactsFaultsTest, PresentFileThatCannotBeOpenedRaisesWithItsCause) {
  struct Case {
    os::ErrorNumber error;
    const char* message;
  } cases[] = {{FakeEnv::kDenied, "File access denied"},
               {FakeEnv::kNotFound, "File not found"},
               {FakeEnv::kBadPath, "Invalid filename"},
               {FakeEnv::kTooMany, "Too many open files"},
               {1453, "I/O error 1453"}};
  for (const Case& c : cases) {
    FakeEnv env;
    env.AddFile("files/a.zip", "x");
    env.Fail(FakeEnv::Op::kCheckReadable, c.error);
    try {
      FileFacts(env, kDates, "files/a.zip");
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Message(), c.message);
      EXPECT_EQ(error.Cause(), c.error);
    }
  }
}

// A failing close makes the whole call throw, so the caller gets no labels for that file.
TEST(FileFactsFaultsTest, FailedCloseRaises) {
  FakeEnv env;
  env.AddFile("a.zip", "x");
  env.Fail(FakeEnv::Op::kClose, 1117);
  EXPECT_THROW(FileFacts(env, kDates, "a.zip"), EInOutError);
}

TEST(FileFactsFaultsTest, MissingFileIsNeverOpened) {
  FakeEnv env;
  env.AddDirectory("files");
  EXPECT_FALSE(FileFacts(env, kDates, "missing").Exists);
  EXPECT_FALSE(FileFacts(env, kDates, "files").Exists);
  // The whole call log is compared, so an attempt to open either path would show up as an extra
  // entry.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"LookUp missing", "LookUp files"}));
}

TEST(FileFactsFaultsTest, LookupThatFailsIsNoMissingFileButAFailure) {
  FakeEnv env;
  env.AddFile("locked/a.zip", "x");
  env.Fail(FakeEnv::Op::kLookUp, FakeEnv::kDenied);
  try {
    FileFacts(env, kDates, "locked/a.zip");
    ADD_FAILURE() << "no failure";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "File access denied");
  }
}

// Opening a FIFO for reading can block until a writer comes, so the size has to come from the
// lookup alone.
TEST(FileFactsFaultsTest, SpecialEntryTakesTheLookupsSizeAndIsNeverOpened) {
  FakeEnv env;
  env.AddSpecial("fifo");
  FileFactsResult facts = FileFacts(env, kDates, "fifo");
  EXPECT_TRUE(facts.Exists);
  EXPECT_EQ(facts.SizeLabel, "0 bytes");
  EXPECT_EQ(env.calls, (std::vector<std::string>{"LookUp fifo"}));
}

TEST(FileFactsFaultsTest, PresentFileIsLookedUpThenMeasured) {
  FakeEnv env;
  env.AddFile("a.zip", std::string(12345, 'x'), {2004, 7, 7});
  FileFactsResult facts = FileFacts(env, kDates, "a.zip");
  EXPECT_EQ(facts.DateLabel, "7/Jul/2004");
  // 12345 / 1024 is 12.06, cut to 12.
  EXPECT_EQ(facts.SizeLabel, "12KB");
  EXPECT_EQ(env.calls, (std::vector<std::string>{"LookUp a.zip", "CheckReadable a.zip"}));
}

#if !defined(_WIN32)

// A failed ASSERT leaves only this function, not the test that called it, which would go on with
// the old time.
void SetModificationTime(const std::string& path, std::time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The offset must be the one in force at the file's time, not today's. At 04:30 UTC on 1 July, New
// York's summer offset of four hours gives 00:30 on the same day; the winter offset of five would
// give 30 June.
TEST(DateLabelRealFileTest, UsesTheLocalDateAtTheFilesOwnTime) {
  TempDir dir;
  std::string path = dir.Write("a.zip", "x");
  struct Case {
    const char* zone;
    std::time_t utc;
    const char* label;
  } cases[] = {
      {"UTC0", 1078488000, "5/Mar/2004"},      // 2004-03-05 12:00 UTC
      {"EST5EDT", 1078448400, "4/Mar/2004"},   // the same UTC day, 01:00 UTC: 20:00 EST
      {"UTC0", 1089158400, "7/Jul/2004"},      // 2004-07-07 00:00 UTC
      {"EST5EDT", 1072926000, "31/Dec/2003"},  // 2004-01-01 03:00 UTC is 22:00 EST
      {"EST5EDT", 1088656200, "1/Jul/2004"},   // 2004-07-01 04:30 UTC is 00:30 EDT
      {"JST-9", 1089126000, "7/Jul/2004"},     // 2004-07-06 15:00 UTC is 00:00 JST
  };
  for (const Case& c : cases) {
    // Must be in force before FileFacts runs, as the label depends on the local zone; the time set
    // on the file is absolute and does not.
    ScopedTimeZone zone(c.zone);
    SetModificationTime(path, c.utc);
    EXPECT_EQ(FileFacts(os::PlatformEnv(), kDates, path).DateLabel, c.label)
        << c.zone << " " << c.utc;
  }
}

TEST(LocaleRealTest, ReadsSeparatorAndMonthNamesOfAGermanLocale) {
  // Systems spell the same locale's name differently, so both forms are tried.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8"};
  const char* found = nullptr;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no German locale installed (locale-gen de_DE.UTF-8)";
  DateLocale locale = MakeDateLocale(os::PlatformEnv().ReadLocale());
  // The locale belongs to the whole process, so it is put back once it has been read, before the
  // checks and later tests run.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(locale.separator, ".");
  // The two escaped bytes are the UTF-8 form of the letter a with umlaut; the "r" is no hex digit
  // and so ends the escape.
  EXPECT_EQ(locale.months[2], "M\xC3\xA4r");
  EXPECT_EQ(locale.months[9], "Okt");
}

TEST(LocaleRealTest, CLocaleGivesTheBuiltInValues) {
  std::setlocale(LC_ALL, "C");
  DateLocale locale = MakeDateLocale(os::PlatformEnv().ReadLocale());
  EXPECT_EQ(locale.separator, "/");
  EXPECT_EQ(locale.months, DateLocale().months);
}

// A file nobody but its owner may read, measured by an unprivileged process.
TEST(FileFactsDeathTest, UnreadableFileEndsWithFileAccessDenied) {
  TempDir dir;
  std::string path = dir.Write("secret.zip", "x");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // The block runs in a child process, so giving up root there does not affect the other tests.
  // Root would ignore the file's mode, hence the change of user; the group goes first, because
  // after setuid the process may no longer change it. Exit code 3 means that this failed, 2 that
  // nothing was thrown.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
        try {
          FileFacts(os::PlatformEnv(), kDates, path);
        } catch (const EInOutError& error) {
          // EXPECT_EXIT matches its pattern against the child's stderr, so the message has to be
          // written there.
          fprintf(stderr, "%s\n", error.Message().c_str());
          std::_Exit(0);
        }
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(0), "File access denied");
}

#endif  // !_WIN32

}  // namespace
}  // namespace quendral
