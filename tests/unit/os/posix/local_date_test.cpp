// The local calendar date of a last-write time, on the threads that measure
// listed files (which remember whole local days) and on any other, across
// the changes of daylight-saving time.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "os/os.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace quendral::os {
namespace {

// The moments of 2004 at which the zone's offset changes.
std::vector<std::time_t> Changes() {
  std::vector<std::time_t> changes;
  long offset = 0;
  for (std::time_t t = 1072915200; t < 1104537600; t += 900) {  // every 15 minutes
    std::tm parts{};
    localtime_r(&t, &parts);
    if (t != 1072915200 && parts.tm_gmtoff != offset) changes.push_back(t);
    offset = parts.tm_gmtoff;
  }
  return changes;
}

CalendarDate Expected(std::time_t t) {
  std::tm parts{};
  localtime_r(&t, &parts);
  return CalendarDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

TEST(LocalDateTest, MeasuringThreadsGiveTheLocalDateAcrossDaylightSavingChanges) {
  // POSIX zone rules, so that no time zone data need be installed.
  struct Zone {
    const char* rule;
    const char* what;
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Central Europe: 02:00 to 03:00, 03:00 to 02:00"},
      {"BRT3BRST,M11.1.0/0,M2.3.0/0", "Brazil as in 2004: midnight skipped, midnight twice"},
      {"LHST-10:30LHDT-11,M10.1.0,M3.5.0", "Lord Howe: half an hour"},
      {"EST5EDT,M4.1.0,M10.5.0", "US Eastern as in 2004"},
      {"UTC0", "no changes"},
  };
  testing::TempDir dir;
  const std::string path = dir.Write("dated.zip", "x");
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.what);
    testing::ScopedTimeZone scoped(zone.rule);
    std::vector<std::time_t> moments;
    for (std::time_t change : Changes()) {
      for (std::time_t t = change - 26 * 3600; t <= change + 26 * 3600; t += 600)
        moments.push_back(t);
    }
    for (std::time_t t = 1072915200; t < 1104537600; t += 86400 * 3 + 3607) moments.push_back(t);
    if (std::string(zone.rule) != "UTC0") {
      ASSERT_FALSE(Changes().empty());
    }
    // Measuring threads remember days; another thread converts each time.
    for (bool measuring : {true, false}) {
      std::unique_ptr<Thread> thread;
      const auto convert = [&] {
        for (std::time_t t : moments) {
          struct timespec times[2] = {{t, 0}, {t, 0}};
          ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
          EntryInfo entry;
          ASSERT_EQ(PlatformEnv().LookUp(path, kNoFolderName, os::Ask::kFacts, &entry), 0);
          CalendarDate expected = Expected(t);
          ASSERT_TRUE(entry.last_write.year == expected.year &&
                      entry.last_write.month == expected.month &&
                      entry.last_write.day == expected.day)
              << "at " << t << (measuring ? " on a measuring thread" : "");
        }
      };
      ASSERT_EQ(PlatformEnv().StartThread(
                    convert, measuring ? ThreadUse::kMeasuring : ThreadUse::kGeneral, &thread),
                0);
      thread.reset();  // waits for it
    }
  }
}

}  // namespace
}  // namespace quendral::os

#endif  // !_WIN32
