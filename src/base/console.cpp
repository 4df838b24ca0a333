#include "base/console.h"

#include <string>

#include "base/errors.h"
#include "os/os.h"

namespace quendral {

void ConsoleStream::Open() {
  if (opened_) return;
  bool terminal = false;
  if (os::ErrorNumber error = os::CurrentEnv().OpenStandardOutput(&terminal)) {
    Raise<EInOutError>(error);
  }
  opened_ = true;
  terminal_ = terminal;
  buffer_.reserve(kBufferSize + 256);
}

void ConsoleStream::WriteOut() {
  if (buffer_.empty()) return;
  std::size_t written = 0;
  os::ErrorNumber error =
      os::CurrentEnv().WriteStandardOutput(buffer_.data(), buffer_.size(), &written);
  // The bytes are gone either way: a failed buffer is not written twice.
  buffer_.clear();
  if (error != 0) Raise<EInOutError>(error);
}

void ConsoleStream::WriteLine(std::string_view text) {
  Open();
  buffer_.append(text);
  buffer_.append("\r\n");
  if (terminal_ || buffer_.size() >= kBufferSize) WriteOut();
}

void ConsoleStream::Flush() { WriteOut(); }

void ConsoleStream::FlushQuietly() {
  try {
    WriteOut();
  } catch (const Exception&) {
  }
}

void ConsoleStream::WriteUnbuffered(std::string_view bytes) {
  std::size_t written = 0;
  os::CurrentEnv().WriteStandardOutput(bytes.data(), bytes.size(), &written);
}

void ConsoleStream::Reset() {
  buffer_.clear();
  opened_ = false;
  terminal_ = false;
}

ConsoleStream& Console() {
  static ConsoleStream console;
  return console;
}

void WriteConsoleLine(std::string_view text) { Console().WriteLine(text); }

void Diagnose(std::string_view text) {
  std::string line = "quendral: ";
  line.append(text);
  os::CurrentEnv().WriteDiagnostic(line);
}

}  // namespace quendral
