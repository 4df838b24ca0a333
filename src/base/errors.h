// The program's failures: a small tree of exception kinds, each with its
// kind name, its message and the code address where it was raised.
#ifndef QUENDRAL_BASE_ERRORS_H_
#define QUENDRAL_BASE_ERRORS_H_

#include <exception>
#include <string>
#include <utility>

#include "os/os.h"

#if defined(__GNUC__)
#define QUENDRAL_NOINLINE __attribute__((noinline))
#define QUENDRAL_CALLER_ADDRESS() __builtin_extract_return_addr(__builtin_return_address(0))
#else
#define QUENDRAL_NOINLINE
#define QUENDRAL_CALLER_ADDRESS() nullptr
#endif

namespace quendral {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  virtual const char* KindName() const { return "Exception"; }
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Where the failure was raised, for the failure report; set by Raise().
  const void* RaiseAddress() const { return raise_address_; }
  void SetRaiseAddress(const void* address) { raise_address_ = address; }
  // The line on standard error that goes with the report: which file and
  // the system's reason, which the report's own fixed lines do not name.
  // Empty: none.
  const std::string& Diagnostic() const { return diagnostic_; }
  void SetDiagnostic(std::string diagnostic) { diagnostic_ = std::move(diagnostic); }

 private:
  std::string message_;
  const void* raise_address_ = nullptr;
  std::string diagnostic_;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
  const char* KindName() const override { return "EStreamError"; }
};

// A file that cannot be opened for loading; `cause` is the system's error
// number, for diagnostics (0: none known).
class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(std::string message, os::ErrorNumber cause = 0)
      : EStreamError(std::move(message)), cause_(cause) {}
  const char* KindName() const override { return "EFOpenError"; }
  os::ErrorNumber Cause() const { return cause_; }

 private:
  os::ErrorNumber cause_;
};

// A file that cannot be created or truncated for saving.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* KindName() const override { return "EFCreateError"; }
};

class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* KindName() const override { return "EFilerError"; }
};

// Fewer bytes than asked for reached a saved file.
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
  const char* KindName() const override { return "EWriteError"; }
};

// std::bad_alloc reaching the top of a run.
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
  const char* KindName() const override { return "EOutOfMemory"; }
};

// The message for an OS error number, as `env` sorts it: "File not found",
// "Invalid filename", "Too many open files", "File access denied" or
// "I/O error N".
std::string InOutErrorMessage(os::Env& env, os::ErrorNumber error);

// A failed operation on a present file or on the console, with its cause.
class EInOutError : public Exception {
 public:
  EInOutError(os::Env& env, os::ErrorNumber error)
      : Exception(InOutErrorMessage(env, error)), error_(error) {}
  const char* KindName() const override { return "EInOutError"; }
  os::ErrorNumber Cause() const { return error_; }

 private:
  os::ErrorNumber error_;
};

// The one way the program raises a failure: throws an `E` made of `args`,
// recording the caller as the raise site that the failure report names.
template <typename E, typename... Args>
[[noreturn]] QUENDRAL_NOINLINE void Raise(Args&&... args) {
  E error(std::forward<Args>(args)...);
  error.SetRaiseAddress(QUENDRAL_CALLER_ADDRESS());
  throw error;
}

// The same, with the diagnostic that names what failed and why.
template <typename E, typename... Args>
[[noreturn]] QUENDRAL_NOINLINE void RaiseTelling(std::string diagnostic, Args&&... args) {
  E error(std::forward<Args>(args)...);
  error.SetRaiseAddress(QUENDRAL_CALLER_ADDRESS());
  error.SetDiagnostic(std::move(diagnostic));
  throw error;
}

}  // namespace quendral

#endif  // QUENDRAL_BASE_ERRORS_H_
