/*
 * Forks a child, prepares its descriptors, limits and user, and replaces it with the program by
 * execve. Standard error goes to a temporary file, and captured output to another, so neither can
 * fill up and stall the child. The parent feeds input, drains the slow pipe if there is one,
 * waits, and then reads the files. Trouble between fork and exec shows as exit status 125, a
 * failed execve as 126.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/subprocess.h"
#include "support/temp_dir.h"

namespace quendral::testing {

namespace {

// The words and environment of a child, kept alive until it started.
struct Command {
  // The pointers in argv and envp lead into the strings of words and environment, so they are
  // taken once those vectors are complete: a later push_back could move the strings.
  explicit Command(const RunRequest& request) {
    // QUENDRAL_E2E_WRAPPER runs the program under a checker, e.g.
    // "/usr/bin/valgrind --error-exitcode=99 -q": its words go first.
    if (const char* wrapper = std::getenv("QUENDRAL_E2E_WRAPPER")) {
      std::istringstream split(wrapper);
      for (std::string word; split >> word;) words.push_back(word);
    }
    words.push_back(request.program.empty() ? QuendralBinary() : request.program);
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    environment = request.environment;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  std::vector<std::string> words;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
};

// A descriptor already in its place stays open; closing it after the copy would lose the stream.
void MoveTo(int fd, int target) {
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

// In the child, after fork: descriptors, limits and user, then exec.
[[noreturn]] void BecomeProgram(const RunRequest& request, Command& command, int in, int out,
                                int err) {
  MoveTo(in, 0);
  if (out >= 0) {
    MoveTo(out, 1);
  } else {
    // No descriptor 1 at all: the program's writes to it fail with EBADF.
    close(1);
  }
  MoveTo(err, 2);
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
  // Output and error files count against this limit too, as they are regular files the child
  // writes.
  if (request.file_size_limit > 0) {
    struct rlimit limit = {static_cast<rlim_t>(request.file_size_limit),
                           static_cast<rlim_t>(request.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  // The group goes first: once setuid has given up root, setgid would be refused. The captured
  // files are open by now, so the new user can still write to them.
  if (request.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
    _exit(125);
  }
  // No search of PATH takes place, and a relative path counts from the directory entered above.
  execve(command.words[0].c_str(), command.argv.data(), command.envp.data());
  _exit(126);
}

// Reads until every write end is closed. Slowly means at most 512 bytes and then a pause of 200
// microseconds, so 64 KiB takes at least 128 reads and over 25 ms.
std::string ReadAll(int fd, bool slowly) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, slowly ? 512 : sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (slowly) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return bytes;
}

}  // namespace

std::string QuendralBinary() { return QUENDRAL_BINARY; }

RunResult RunProgram(const RunRequest& request) {
  TempDir capture;
  std::string out_path = capture.File("stdout");
  std::string err_path = capture.File("stderr");
  Command command(request);

  int input[2] = {-1, -1};
  // Close-on-exec keeps the child from holding the write end of its own input, which would then
  // never end.
  if (request.input_pipe && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int output[2] = {-1, -1};
  if (request.output == RunRequest::Output::kSlowPipe) {
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The file description is the child's too: its writes meet EAGAIN.
    fcntl(output[1], F_SETFL, fcntl(output[1], F_GETFL) | O_NONBLOCK);
  }

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = request.input_pipe ? dup(input[0]) : open("/dev/null", O_RDONLY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int out = -1;
    switch (request.output) {
      case RunRequest::Output::kCapture:
        out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        break;
      case RunRequest::Output::kDevFull:
        out = open("/dev/full", O_WRONLY);
        break;
      case RunRequest::Output::kSlowPipe:
        out = dup(output[1]);
        break;
      case RunRequest::Output::kClosed:
        break;
    }
    // Does not return, so the child never runs the parent's part below.
    BecomeProgram(request, command, in, out, err);
  }
  if (request.input_pipe) {
    close(input[0]);
    // Small inputs only: they fit the pipe, so this never waits for the child.
    if (!request.input.empty() && write(input[1], request.input.data(), request.input.size()) < 0) {
      ADD_FAILURE() << "cannot feed standard input";
    }
    // Ends the child's input. It has to happen before the wait, or a program that reads to the end
    // would hang, and the test with it.
    close(input[1]);
  }
  RunResult result;
  if (request.output == RunRequest::Output::kSlowPipe) {
    // The parent's own write end must go first, or ReadAll would never see the end. Draining comes
    // before the wait because a child with more to write than the pipe holds could not finish.
    close(output[1]);
    result.output = ReadAll(output[0], /*slowly=*/true);
    close(output[0]);
  }
  result.exit_status = WaitForProgram(child);
  if (request.output != RunRequest::Output::kSlowPipe) result.output = ReadFileBytes(out_path);
  result.errors = ReadFileBytes(err_path);
  // Only the program's own diagnostics go there; a checker's report lands
  // there too.
  if (!OnlyDiagnostics(result.errors)) {
    ADD_FAILURE() << "standard error of the program:\n" << result.errors;
  }
  return result;
}

// The child has its own copy of the command after fork, so the parent's may go at return. The
// caller hands the process id to WaitForProgram, which also clears the ended child from the
// process table.
int StartProgram(const RunRequest& request) {
  Command command(request);
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    int err = open("/dev/null", O_WRONLY);
    BecomeProgram(request, command, in, out, err);
  }
  return child;
}

// A program that exits with 3 gives 3 and signal 0; one ended by SIGKILL gives -1 and signal 9.
int WaitForProgram(int pid, int* signal_number) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (signal_number != nullptr) *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quendral::testing
