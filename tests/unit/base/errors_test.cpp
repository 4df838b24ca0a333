/*
 * Checks the exception kinds by their inheritance, names and messages, and that Raise records
 * where it was called from. Messages come from an Env, since error numbers differ by platform:
 * FakeEnv serves the portable cases, and the real environment the POSIX errno values.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

TEST(ErrorKindsTest, FormTheirTree) {
  EXPECT_TRUE((std::is_base_of_v<EFilerError, EWriteError>));
  EXPECT_TRUE((std::is_base_of_v<EStreamError, EFilerError>));
  EXPECT_TRUE((std::is_base_of_v<EStreamError, EFOpenError>));
  EXPECT_TRUE((std::is_base_of_v<EStreamError, EFCreateError>));
  // A handler for EFilerError must not catch a failed create: EFCreateError hangs directly below
  // EStreamError's side of the tree, beside EFilerError.
  EXPECT_FALSE((std::is_base_of_v<EFilerError, EFCreateError>));
  EXPECT_TRUE((std::is_base_of_v<Exception, EStreamError>));
  EXPECT_FALSE((std::is_base_of_v<EStreamError, EInOutError>));
  EXPECT_TRUE((std::is_base_of_v<Exception, EInOutError>));
  // Binding to the base keeps the temporary alive and its type whole, so KindName must answer for
  // the derived kind through a base reference.
  const Exception& as_base = EWriteError("Stream write error");
  EXPECT_STREQ(as_base.KindName(), "EWriteError");
}

TEST(ErrorKindsTest, InOutErrorCarriesItsNumberAndTheMessageOfItsCause) {
  FakeEnv env;
  struct Case {
    os::ErrorNumber error;
    const char* message;
  } cases[] = {
      {FakeEnv::kNotFound, "File not found"},     {FakeEnv::kBadPath, "Invalid filename"},
      {FakeEnv::kTooMany, "Too many open files"}, {FakeEnv::kDenied, "File access denied"},
      {FakeEnv::kDiskFull, "I/O error 112"},
  };
  for (const Case& c : cases) {
    EInOutError failure(env, c.error);
    EXPECT_STREQ(failure.KindName(), "EInOutError");
    EXPECT_EQ(failure.Cause(), c.error);
    EXPECT_EQ(failure.Message(), c.message);
  }
}

#if !defined(_WIN32)
// EIO stands for the numbers without a text of their own, which are told by number; two errnos may
// share one text, as EACCES and EPERM do.
TEST(ErrorKindsTest, PlatformErrorNumbersMapToTheirCauses) {
  EXPECT_EQ(InOutErrorMessage(os::PlatformEnv(), EACCES), "File access denied");
  EXPECT_EQ(InOutErrorMessage(os::PlatformEnv(), EPERM), "File access denied");
  EXPECT_EQ(InOutErrorMessage(os::PlatformEnv(), ENOENT), "File not found");
  EXPECT_EQ(InOutErrorMessage(os::PlatformEnv(), ENOTDIR), "Invalid filename");
  EXPECT_EQ(InOutErrorMessage(os::PlatformEnv(), EMFILE), "Too many open files");
  EXPECT_EQ(InOutErrorMessage(os::PlatformEnv(), ENFILE), "Too many open files");
  EXPECT_EQ(InOutErrorMessage(os::PlatformEnv(), EIO), "I/O error " + std::to_string(EIO));
}
#endif

// Inlined, the call to Raise would lie in the test's body, and the address recorded would not
// follow RaiseHere's start.
QUENDRAL_NOINLINE void RaiseHere() { Raise<EFOpenError>("Cannot open file x"); }

TEST(RaiseTest, RecordsTheRaiseSiteInsideTheCaller) {
  try {
    RaiseHere();
    FAIL() << "nothing raised";
  } catch (const EFOpenError& failure) {
    auto site = reinterpret_cast<std::uintptr_t>(failure.RaiseAddress());
    auto caller = reinterpret_cast<std::uintptr_t>(&RaiseHere);
    // A return address within the function that called Raise.
    EXPECT_GT(site, caller);
    // The bound of 256 bytes takes RaiseHere's code to be short; a longer body could put the
    // return address past it.
    EXPECT_LT(site, caller + 256);
    EXPECT_EQ(failure.Message(), "Cannot open file x");
  }
}

}  // namespace
}  // namespace quendral
