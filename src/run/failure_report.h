// The report that ends a run when a failure reaches the top.
#ifndef QUENDRAL_RUN_FAILURE_REPORT_H_
#define QUENDRAL_RUN_FAILURE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/errors.h"
#include "os/os.h"

namespace quendral {

// Lines 1 and 2 with their CR LFs make at most this many bytes.
inline constexpr std::size_t kFailureReportLimit = 1024;

// The three report lines, cut and ended, ready to write:
// "Exception KIND in module MODULE at OFFSET." / the message with a full stop / "".
std::string ComposeFailureReport(std::string_view kind_name, std::string_view module_name,
                                 std::uintptr_t offset, std::string_view message);

// Writes out what `console` held back, then the report of `failure`, its
// raise site located through `env`; returns the exit status of a failed
// run, 1.
int ReportFailure(os::Env& env, ConsoleStream& console, const Exception& failure);

}  // namespace quendral

#endif  // QUENDRAL_RUN_FAILURE_REPORT_H_
