// Runs the built quendral binary as a child process and collects what it did.
#ifndef QUENDRAL_TESTS_E2E_SUBPROCESS_H_
#define QUENDRAL_TESTS_E2E_SUBPROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quendral::testing {

struct RunRequest {
  std::vector<std::string> arguments;  // after the program's name
  std::string directory;               // the child's current directory
  // kSlowPipe: a non-blocking pipe that the test reads slowly, so that the
  // program meets a full pipe.
  enum class Output { kCapture, kDevFull, kClosed, kSlowPipe } output = Output::kCapture;
  // Standard input: /dev/null, or a pipe that carries `input` and then ends.
  bool input_pipe = false;
  std::string input;
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE for the child when not 0
  std::vector<std::string> environment = {"LC_ALL=C", "TZ=UTC0"};
  int open_files_limit = 0;   // RLIMIT_NOFILE for the child when not 0
  bool unprivileged = false;  // drop root to uid/gid 65534 before starting
  std::string program;        // the binary; empty for the one under test
};

struct RunResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string output;    // standard output, byte for byte
  std::string errors;    // standard error: the program's diagnostics alone
};

RunResult RunProgram(const RunRequest& request);

// True when every line of `errors` is one of the program's diagnostics,
// "quendral: " first.
bool OnlyDiagnostics(const std::string& errors);

#if !defined(_WIN32)
// Starts the program with its output going nowhere and returns its process
// id at once; for tests that stop it midway.
int StartProgram(const RunRequest& request);
// Waits for a started program; its exit status, or -1 when a signal ended
// it (then the signal's number in `signal_number`, else 0 there).
int WaitForProgram(int pid, int* signal_number = nullptr);
#endif

// The path of the quendral binary under test.
std::string QuendralBinary();

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_E2E_SUBPROCESS_H_
