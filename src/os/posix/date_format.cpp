#include "os/posix/date_format.h"

#include <cstring>

namespace quendral::os {

namespace {

// Length of the conversion that starts with the '%' at `at`, or 0 when the
// '%' starts no conversion ("%%" is a literal percent sign).
std::size_t ConversionLength(std::string_view format, std::size_t at) {
  std::size_t i = at + 1;
  while (i < format.size() && std::strchr("_-0^#", format[i]) != nullptr) ++i;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
  if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
  if (i >= format.size() || format[i] == '%') return 0;
  return i + 1 - at;
}

}  // namespace

std::optional<std::string> DateSeparatorFromFormat(std::string_view format) {
  std::size_t first_end = std::string_view::npos;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t length = ConversionLength(format, i);
    if (length == 0) {
      ++i;  // skip the second byte of "%%" (or a lone trailing '%')
      continue;
    }
    if (first_end != std::string_view::npos) {
      return std::string(format.substr(first_end, i - first_end));
    }
    first_end = i + length;
    i = first_end - 1;
  }
  return std::nullopt;
}

}  // namespace quendral::os
