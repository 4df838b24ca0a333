// The console stream: every message of the program is a console line on
// standard output, ended by CR LF.
#ifndef QUENDRAL_BASE_CONSOLE_H_
#define QUENDRAL_BASE_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "os/os.h"

namespace quendral {

// Buffered standard output, opened at its first line. Held-back bytes go out
// when the buffer is full, at every line end when standard output is a
// terminal, and on Flush(). Standard output that is not open, and a failed
// write, raise EInOutError.
class ConsoleStream {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  // Standard output as `env` gives it; `env` outlives the stream.
  explicit ConsoleStream(os::Env& env) : env_(env) {}
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  void WriteLine(std::string_view text);
  // Writes out the held-back bytes; raises EInOutError when that fails.
  void Flush();
  // Writes out the held-back bytes, ignoring a failure.
  void FlushQuietly();
  // Writes `bytes` straight out, past the buffer, ignoring a failure.
  void WriteUnbuffered(std::string_view bytes);

 private:
  void Open();
  void WriteOut();

  os::Env& env_;
  std::string buffer_;
  bool opened_ = false;
  bool terminal_ = false;
};

// Writes "quendral: " and `text` as one line to `env`'s standard error:
// the program's own diagnostics, which name a cause and change nothing else.
void Diagnose(os::Env& env, std::string_view text);

// `name` for a diagnostic line: a control byte as \xNN, so that no name
// splits the line or steers a terminal.
std::string Printable(std::string_view name);

// What begins a diagnostic's text that tells of an upload's fault, which
// nobody who runs the site can mend (a file another account saved, one
// that kept changing): told, and no reason for a check to fail.
inline constexpr std::string_view kWarning = "warning: ";
// "quendral: warning: " and `text` as one line to standard error.
void Warn(os::Env& env, std::string_view text);

}  // namespace quendral

#endif  // QUENDRAL_BASE_CONSOLE_H_
