// The console stream: every message of the program is a console line on
// standard output, ended by CR LF.
#ifndef QUENDRAL_BASE_CONSOLE_H_
#define QUENDRAL_BASE_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quendral {

// Buffered standard output, opened at its first line. Held-back bytes go out
// when the buffer is full, at every line end when standard output is a
// terminal, and on Flush(). Standard output that is not open, and a failed
// write, raise EInOutError.
class ConsoleStream {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  void WriteLine(std::string_view text);
  // Writes out the held-back bytes; raises EInOutError when that fails.
  void Flush();
  // Writes out the held-back bytes, ignoring a failure.
  void FlushQuietly();
  // Writes `bytes` straight out, past the buffer, ignoring a failure.
  void WriteUnbuffered(std::string_view bytes);
  // Forgets held-back bytes and what was learnt of standard output.
  void Reset();

 private:
  void Open();
  void WriteOut();

  std::string buffer_;
  bool opened_ = false;
  bool terminal_ = false;
};

ConsoleStream& Console();

// Writes `text` and CR LF to the console stream.
void WriteConsoleLine(std::string_view text);

// Writes "quendral: " and `text` as one line to standard error: the
// program's own diagnostics, which name a cause and change nothing else.
void Diagnose(std::string_view text);

}  // namespace quendral

#endif  // QUENDRAL_BASE_CONSOLE_H_
