#include "run/run_main.h"

#include <exception>
#include <new>

#include "filespec/console.h"
#include "filespec/errors.h"
#include "filespec/run_settings.h"
#include "os/os.h"
#include "page/file_facts.h"
#include "page/page_assembly.h"
#include "run/failure_report.h"

namespace quendral {

namespace {

void WriteUsage() {
  WriteConsoleLine("Quendral v1.00 - builds an HTML downloads page from a filespec");
  WriteConsoleLine("");
  WriteConsoleLine("This app can generate a HTML file list");
  WriteConsoleLine("Example: quendral filespec.txt");
}

void StartUp() { SetDateLocale(MakeDateLocale(os::CurrentEnv().ReadLocale())); }

// A failure of a kind the program does not raise itself, located where it
// was caught.
QUENDRAL_NOINLINE Exception ForeignFailure(const std::exception* cause) {
  Exception failure(cause != nullptr ? cause->what() : "Unknown failure");
  failure.SetRaiseAddress(QUENDRAL_CALLER_ADDRESS());
  return failure;
}

QUENDRAL_NOINLINE EOutOfMemory OutOfMemory() {
  EOutOfMemory failure("Out of memory");
  failure.SetRaiseAddress(QUENDRAL_CALLER_ADDRESS());
  return failure;
}

}  // namespace

std::vector<std::string> NonEmptyArguments(const std::vector<std::string>& words) {
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].empty()) arguments.push_back(words[i]);
  }
  return arguments;
}

void ReadCommandLine() {
  std::vector<std::string> arguments = NonEmptyArguments(os::CurrentEnv().CommandLineWords());
  if (arguments.size() == 1) {
    Settings().FileSpecName = arguments[0];
  } else {
    WriteUsage();
  }
}

int RunMain() {
  try {
    StartUp();
    ReadCommandLine();
    if (GeneratePage()) {
      WriteConsoleLine("Filespec parsed OK");
    } else {
      WriteConsoleLine("Error in \"" + Settings().FileSpecName + "\" file?");
    }
  } catch (const Exception& failure) {
    return ReportFailure(failure);
  } catch (const std::bad_alloc&) {
    return ReportFailure(OutOfMemory());
  } catch (const std::exception& cause) {
    return ReportFailure(ForeignFailure(&cause));
  } catch (...) {
    return ReportFailure(ForeignFailure(nullptr));
  }
  Console().FlushQuietly();
  return 0;
}

}  // namespace quendral
