// Expected page bytes, kept as files under tests/golden/ and written from
// the documented row format, never rebuilt by the code under test's own
// concatenation.
#ifndef QUENDRAL_TESTS_SUPPORT_GOLDEN_H_
#define QUENDRAL_TESTS_SUPPORT_GOLDEN_H_

#include <string>
#include <string_view>

#include "base/version.h"

namespace quendral::testing {

// The bytes of tests/golden/`name`, with @QUENDRAL_VERSION@ replaced by the
// program's version.
std::string Golden(std::string_view name);

// Fixed text: a new release leaves it as it is.
inline const char kExpectedUsage[] =
    "Quendral v1.00"
    " - builds an HTML downloads page from a filespec\r\n"
    "\r\n"
    "This app can generate a HTML file list\r\n"
    "Example: quendral filespec.txt\r\n";

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_SUPPORT_GOLDEN_H_
