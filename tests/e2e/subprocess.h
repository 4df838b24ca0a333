// Runs the built quendral binary as a child process and collects what it did.
#ifndef QUENDRAL_TESTS_E2E_SUBPROCESS_H_
#define QUENDRAL_TESTS_E2E_SUBPROCESS_H_

#include <string>
#include <vector>

namespace quendral::testing {

struct RunRequest {
  std::vector<std::string> arguments;  // after the program's name
  std::string directory;               // the child's current directory
  enum class Output { kCapture, kDevFull, kClosed } output = Output::kCapture;
  std::vector<std::string> environment = {"LC_ALL=C", "TZ=UTC0"};
  int open_files_limit = 0;   // RLIMIT_NOFILE for the child when not 0
  bool unprivileged = false;  // drop root to uid/gid 65534 before starting
  std::string program;        // the binary; empty for the one under test
};

struct RunResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string output;    // standard output, byte for byte
  std::string errors;    // standard error, which must stay empty
};

RunResult RunProgram(const RunRequest& request);

// The path of the quendral binary under test.
std::string QuendralBinary();

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_E2E_SUBPROCESS_H_
