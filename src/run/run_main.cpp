#include "run/run_main.h"

#include <exception>
#include <new>

#include "base/console.h"
#include "base/errors.h"
#include "base/version.h"
#include "filespec/run_settings.h"
#include "os/os.h"
#include "page/file_facts.h"
#include "page/page_assembly.h"
#include "run/failure_report.h"

namespace quendral {

namespace {

// The usage text is fixed, "Quendral v1.00" included, whatever the release;
// the release's own number is in the version line and the page's banner.
void WriteUsage() {
  WriteConsoleLine("Quendral v1.00 - builds an HTML downloads page from a filespec");
  WriteConsoleLine("");
  WriteConsoleLine("This app can generate a HTML file list");
  WriteConsoleLine("Example: quendral filespec.txt");
}

void StartUp() { SetDateLocale(MakeDateLocale(os::CurrentEnv().ReadLocale())); }

// "--help", "-h" or "--version" alone, naming no file: the usage text or the
// version line, and no run. True when it was one of them.
bool AnsweredAsOption(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1 || os::IsExistingFile(arguments[0])) return false;
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    WriteUsage();
    WriteConsoleLine("");
    WriteConsoleLine("The manual: man quendral. The guide: README in /usr/share/doc/quendral,");
    WriteConsoleLine("or README.txt beside quendral.exe on Windows.");
    return true;
  }
  if (arguments[0] == "--version") {
    WriteConsoleLine("quendral " QUENDRAL_VERSION);
    return true;
  }
  if (arguments[0][0] == '-') {
    Diagnose("\"" + arguments[0] +
             "\" is no option and names no file: quendral takes one filespec, or --help or "
             "--version");
  }
  return false;
}

// More than one argument: all are ignored, as the usage text says; a name
// with blanks that was not quoted is the likely cause.
void DiagnoseIgnoredArguments(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const std::string& argument : arguments) joined += (joined.empty() ? "" : " ") + argument;
  Diagnose(std::to_string(arguments.size()) +
           " arguments given, so all were ignored and \"filespec.txt\" was read: quendral "
           "takes one filespec, and a name with blanks needs quotes, as in quendral \"" +
           joined + "\"");
}

void Run() {
  StartUp();
  const std::vector<std::string> arguments = NonEmptyArguments(os::CurrentEnv().CommandLineWords());
  if (AnsweredAsOption(arguments)) return;
  if (arguments.size() > 1) DiagnoseIgnoredArguments(arguments);
  RunSettings settings;
  ReadCommandLine(arguments, settings);
  if (GeneratePage(settings)) {
    WriteConsoleLine("Filespec parsed OK");
  } else {
    WriteConsoleLine("Error in \"" + settings.FileSpecName + "\" file?");
  }
}

}  // namespace

std::vector<std::string> NonEmptyArguments(const std::vector<std::string>& words) {
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].empty()) arguments.push_back(words[i]);
  }
  return arguments;
}

void ReadCommandLine(const std::vector<std::string>& arguments, RunSettings& settings) {
  if (arguments.size() == 1) {
    settings.FileSpecName = arguments[0];
  } else {
    WriteUsage();
  }
}

int RunMain() {
  try {
    try {
      Run();
    } catch (const Exception&) {
      throw;
    } catch (const std::bad_alloc&) {
      // Failures of kinds the program does not raise itself are raised
      // again here, as the program's own kinds; their report names this
      // place, since where they were thrown is not known.
      Raise<EOutOfMemory>("Out of memory");
    } catch (const std::exception& cause) {
      Raise<Exception>(cause.what());
    } catch (...) {
      Raise<Exception>("Unknown failure");
    }
  } catch (const Exception& failure) {
    return ReportFailure(failure);
  }
  Console().FlushQuietly();
  return 0;
}

}  // namespace quendral
