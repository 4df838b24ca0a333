#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "e2e/subprocess.h"
#include "support/temp_dir.h"

namespace quendral::testing {

std::string QuendralBinary() { return QUENDRAL_BINARY; }

RunResult RunProgram(const RunRequest& request) {
  TempDir capture;
  std::string out_path = capture.File("stdout");
  std::string err_path = capture.File("stderr");
  std::string program = request.program.empty() ? QuendralBinary() : request.program;

  // QUENDRAL_E2E_WRAPPER runs the program under a checker, e.g.
  // "/usr/bin/valgrind --error-exitcode=99 -q": its words go first.
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("QUENDRAL_E2E_WRAPPER")) {
    std::istringstream split(wrapper);
    for (std::string word; split >> word;) words.push_back(word);
  }
  words.push_back(program);
  words.insert(words.end(), request.arguments.begin(), request.arguments.end());
  const std::string executable = words[0];
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = request.environment;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(err, 2);
    close(err);
    switch (request.output) {
      case RunRequest::Output::kCapture: {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(out, 1);
        close(out);
        break;
      }
      case RunRequest::Output::kDevFull: {
        int out = open("/dev/full", O_WRONLY);
        dup2(out, 1);
        close(out);
        break;
      }
      case RunRequest::Output::kClosed:
        close(1);
        break;
    }
    // Nothing of the test runner's own descriptors reaches the program.
    if (close_range(3, ~0u, 0) != 0) {
      for (int fd = 3; fd < 4096; ++fd) close(fd);
    }
    if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) _exit(125);
    if (request.open_files_limit > 0) {
      struct rlimit limit = {static_cast<rlim_t>(request.open_files_limit),
                             static_cast<rlim_t>(request.open_files_limit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    if (request.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(125);
    }
    execve(executable.c_str(), argv.data(), envp.data());
    _exit(126);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  RunResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFileBytes(out_path);
  result.errors = ReadFileBytes(err_path);
  // The program never writes there; a checker's report lands there too.
  if (!result.errors.empty()) ADD_FAILURE() << "standard error of the program:\n" << result.errors;
  return result;
}

}  // namespace quendral::testing
