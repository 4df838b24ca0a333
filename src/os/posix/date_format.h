// Reading the date separator out of a strftime-style date format.
#ifndef QUENDRAL_OS_POSIX_DATE_FORMAT_H_
#define QUENDRAL_OS_POSIX_DATE_FORMAT_H_

#include <optional>
#include <string>
#include <string_view>

namespace quendral::os {

// The text between the first two conversions of `format` ("%d.%m.%Y" gives
// "."), or nullopt when the format holds fewer than two conversions.
std::optional<std::string> DateSeparatorFromFormat(std::string_view format);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_DATE_FORMAT_H_
