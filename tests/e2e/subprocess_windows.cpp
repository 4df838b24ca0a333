/*
 * Starts the program with CreateProcessA, its output and errors sent to temporary files, and reads
 * these once it has ended. From the request it takes the program, arguments, directory and output
 * mode; environment and standard input are the test runner's own.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>

#include "e2e/subprocess.h"
#include "support/temp_dir.h"

namespace quendral::testing {

std::string QuendralBinary() { return QUENDRAL_BINARY; }

namespace {

HANDLE InheritableFile(const std::string& path) {
  // TRUE makes the handle inheritable; without it the child could not write to the file.
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  return handle;
}

}  // namespace

RunResult RunProgram(const RunRequest& request) {
  TempDir capture;
  std::string out_path = capture.File("stdout");
  std::string err_path = capture.File("stderr");
  std::string program = request.program.empty() ? QuendralBinary() : request.program;

  // Each word in quotes: the program splits at blanks outside quotes and
  // drops the quotes, so "" stands for an empty argument.
  std::string command = "\"" + program + "\"";
  // The words list.txt and an empty one add "list.txt" "" to the line. Quotes within an argument
  // are not escaped, so arguments must have none.
  for (const std::string& argument : request.arguments) command += " \"" + argument + "\"";

  HANDLE out = request.output == RunRequest::Output::kCapture ? InheritableFile(out_path)
                                                              : INVALID_HANDLE_VALUE;
  HANDLE err = InheritableFile(err_path);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // With this flag all three standard handles come from `startup`, so input has to be set as well.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  const char* directory = request.directory.empty() ? nullptr : request.directory.c_str();
  BOOL started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                directory, &startup, &process);
  // The child has its own copies by now; closing before the check frees these on failure too.
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start " + program);
  // Before the process ends, GetExitCodeProcess would give STILL_ACTIVE, 259, instead of its exit
  // code.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  RunResult result;
  // A crash shows as a negative number: 0xC0000005 becomes -1073741819.
  result.exit_status = static_cast<int>(code);
  result.output = ReadFileBytes(out_path);
  result.errors = ReadFileBytes(err_path);
  // Only the program's own diagnostics go there; a checker's report lands
  // there too.
  if (!OnlyDiagnostics(result.errors)) {
    ADD_FAILURE() << "standard error of the program:\n" << result.errors;
  }
  return result;
}

}  // namespace quendral::testing
