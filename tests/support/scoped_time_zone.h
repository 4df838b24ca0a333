// Sets TZ for the lifetime of the scope (POSIX), then puts back what was.
#ifndef QUENDRAL_TESTS_SUPPORT_SCOPED_TIME_ZONE_H_
#define QUENDRAL_TESTS_SUPPORT_SCOPED_TIME_ZONE_H_

#if !defined(_WIN32)

#include <cstdlib>
#include <ctime>
#include <string>

namespace quendral::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string old_;
};

}  // namespace quendral::testing

#endif  // !_WIN32

#endif  // QUENDRAL_TESTS_SUPPORT_SCOPED_TIME_ZONE_H_
