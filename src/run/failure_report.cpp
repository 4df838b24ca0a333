/*
 * Turns a failure that ended the run into a short text report and exit status 1. ReportFailure
 * gathers the parts from the exception and from the located raise address, and
 * ComposeFailureReport only formats them, without touching the environment.
 */
#include "run/failure_report.h"

#include <cinttypes>
#include <cstdio>

#include "base/console.h"
#include "os/os.h"
#include "os/path.h"

namespace quendral {

std::string ComposeFailureReport(std::string_view kind_name, std::string_view module_name,
                                 std::uintptr_t offset, std::string_view message) {
  char address[2 * sizeof(std::uintptr_t) + 1];
  // At least eight digits, zero-filled: an offset of 0x1A2B prints as 00001A2B.
  std::snprintf(address, sizeof address, "%08" PRIXPTR, offset);
  std::string report;
  report.append("Exception ").append(kind_name);
  report.append(" in module ").append(module_name);
  report.append(" at ").append(address).append(".\r\n");
  report.append(message);
  if (!message.empty() && message.back() != '.') report += '.';
  report.append("\r\n");
  // The cut comes before the last CR LF, so even a 3000-byte text ends in a line break and totals
  // 1026 bytes.
  if (report.size() > kFailureReportLimit) report.resize(kFailureReportLimit);
  report.append("\r\n");
  return report;
}

int ReportFailure(os::Env& env, ConsoleStream& console, const Exception& failure) {
  // Output held back goes first, or the report would appear ahead of lines written earlier.
  console.FlushQuietly();
  if (!failure.Diagnostic().empty()) Diagnose(env, failure.Diagnostic());
  os::CodeLocation where = env.LocateCode(failure.RaiseAddress());
  console.WriteUnbuffered(ComposeFailureReport(
      failure.KindName(), os::BaseNameOf(where.module_file), where.offset, failure.Message()));
  return 1;
}

}  // namespace quendral
