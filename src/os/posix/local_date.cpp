#include "os/posix/local_date.h"

#include <sched.h>

#include <ctime>

namespace quendral::os {

namespace {

CalendarDate LocalDateOf(const std::tm& parts) {
  return CalendarDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool SameDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// A stretch of time known to lie wholly in one local calendar day.
struct LocalDay {
  std::time_t first = 1, last = 0;  // empty
  CalendarDate date;
};

// glibc's localtime_r holds a lock that all threads share, and the threads
// that measure listed files queue on it (bench/README.md). So each
// measuring thread remembers the local days it has met: a day is
// remembered once its first and last second are found 86,399 seconds apart,
// at 00:00:00 and 23:59:59 of the same date, which no change of the offset
// within the day passes (a day with one is converted second by second).
// Measuring threads live for one run, in one time zone.
struct DayCache {
  bool enabled = false;  // on measuring threads only
  LocalDay days[64];
};
thread_local DayCache t_day_cache;

}  // namespace

void PrepareMeasuring() {
  ::unshare(CLONE_FILES);
  t_day_cache.enabled = true;
}

CalendarDate LocalDate(std::time_t time) {
  LocalDay* day = nullptr;
  if (t_day_cache.enabled) {
    day = &t_day_cache.days[static_cast<std::uint64_t>(time / 86400) % 64];
    if (time >= day->first && time <= day->last) return day->date;
  }
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr) {
    if (gmtime_r(&time, &parts) == nullptr) return CalendarDate{1970, 1, 1};
    return LocalDateOf(parts);
  }
  if (day != nullptr) {
    std::time_t first = time - (parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec);
    std::time_t last = first + 86399;
    std::tm start{}, end{};
    if (localtime_r(&first, &start) != nullptr && localtime_r(&last, &end) != nullptr &&
        SameDate(start, parts) && SameDate(end, parts) && start.tm_hour == 0 && start.tm_min == 0 &&
        start.tm_sec == 0 && end.tm_hour == 23 && end.tm_min == 59 && end.tm_sec == 59) {
      *day = LocalDay{first, last, LocalDateOf(parts)};
    }
  }
  return LocalDateOf(parts);
}

}  // namespace quendral::os
