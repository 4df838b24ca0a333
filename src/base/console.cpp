/*
 * Collects console lines in a buffer and hands them to the environment in larger writes, while
 * diagnostics go straight to standard error. The first line opens the stream; a later write or
 * flush may raise the failure of lines accepted earlier. No destructor flushes, so the owner has
 * to flush before the stream goes away.
 */
#include "base/console.h"

#include <string>

#include "base/errors.h"
#include "os/os.h"

namespace quendral {

void ConsoleStream::Open() {
  if (opened_) return;
  bool terminal = false;
  if (os::ErrorNumber error = env_.OpenStandardOutput(&terminal)) {
    RaiseTelling<EInOutError>("standard output is not open: " + env_.DescribeError(error), env_,
                              error);
  }
  // Set only after a successful open, so a failed one is tried again at the next line.
  opened_ = true;
  terminal_ = terminal;
  // The extra 256 bytes let a usual line cross the limit without a reallocation, since the size is
  // checked only after appending.
  buffer_.reserve(kBufferSize + 256);
}

void ConsoleStream::WriteOut() {
  if (buffer_.empty()) return;
  std::size_t written = 0;
  os::ErrorNumber error =
      env_.WriteStandard(os::Stream::kOutput, buffer_.data(), buffer_.size(), &written);
  // The bytes are gone either way: a failed buffer is not written twice.
  buffer_.clear();
  if (error != 0) {
    RaiseTelling<EInOutError>("cannot write standard output: " + env_.DescribeError(error), env_,
                              error);
  }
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
  env_.WriteStandard(os::Stream::kOutput, bytes.data(), bytes.size(), &written);
}

void Diagnose(os::Env& env, std::string_view text) {
  std::string line = "quendral: ";
  line.append(text);
  line.append(os::kDiagnosticLineEnd);
  // A diagnostic that cannot be written changes nothing the run does.
  std::size_t written = 0;
  env.WriteStandard(os::Stream::kError, line.data(), line.size(), &written);
}

std::string Printable(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string printable;
  for (char c : name) {
    // Unsigned, so that bytes from 0x80 up pass through unchanged instead of comparing as
    // negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      printable += c;
      continue;
    }
    // Byte 0x1B becomes \x1B: the high half gives 1, the low half 11, which is B.
    printable += "\\x";
    printable += kHex[byte >> 4];
    printable += kHex[byte & 0xF];
  }
  return printable;
}

void Warn(os::Env& env, std::string_view text) {
  std::string warning(kWarning);
  warning.append(text);
  Diagnose(env, warning);
}

}  // namespace quendral
