// The program's failures: a small tree of exception kinds, each with its
// kind name, its message and the code address where it was raised.
#ifndef QUENDRAL_FILESPEC_ERRORS_H_
#define QUENDRAL_FILESPEC_ERRORS_H_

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

  // Where the failure was raised, for the failure report.
  const void* RaiseAddress() const { return raise_address_; }
  void SetRaiseAddress(const void* address) { raise_address_ = address; }

 private:
  std::string message_;
  const void* raise_address_ = nullptr;
};

#define QUENDRAL_ERROR_KIND(Kind, Base)                     \
  class Kind : public Base {                                \
   public:                                                  \
    using Base::Base;                                       \
    const char* KindName() const override { return #Kind; } \
  }

QUENDRAL_ERROR_KIND(EStreamError, Exception);
QUENDRAL_ERROR_KIND(EFOpenError, EStreamError);
QUENDRAL_ERROR_KIND(EFCreateError, EStreamError);
QUENDRAL_ERROR_KIND(EFilerError, EStreamError);
QUENDRAL_ERROR_KIND(EWriteError, EFilerError);
QUENDRAL_ERROR_KIND(EOutOfMemory, Exception);

#undef QUENDRAL_ERROR_KIND

// A failed operation on a present file or on the console, with its cause.
class EInOutError : public Exception {
 public:
  EInOutError(os::ErrorNumber error, std::string message)
      : Exception(std::move(message)), error_(error) {}
  const char* KindName() const override { return "EInOutError"; }
  os::ErrorNumber ErrorCode() const { return error_; }

 private:
  os::ErrorNumber error_;
};

// Throws an `E` made of `args`, recording the caller as the raise site.
template <typename E, typename... Args>
[[noreturn]] QUENDRAL_NOINLINE void Raise(Args&&... args) {
  E error(std::forward<Args>(args)...);
  error.SetRaiseAddress(QUENDRAL_CALLER_ADDRESS());
  throw error;
}

// The message for an OS error number: "File not found", "Invalid filename",
// "Too many open files", "File access denied" or "I/O error N".
std::string InOutErrorMessage(os::ErrorNumber error);

// Raises EInOutError for `error`, recording the caller as the raise site.
[[noreturn]] QUENDRAL_NOINLINE void RaiseInOutError(os::ErrorNumber error);

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_ERRORS_H_
