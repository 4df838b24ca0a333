// Whether the program under test runs under a checker: the one place the
// tests look, since checkers slow a run and need descriptors of their own.
#ifndef QUENDRAL_TESTS_SUPPORT_CHECKERS_H_
#define QUENDRAL_TESTS_SUPPORT_CHECKERS_H_

#include <cstdlib>

namespace quendral::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizerBuild =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// The end-to-end runs go through QUENDRAL_E2E_WRAPPER (valgrind, say).
inline bool RunByWrapper() { return std::getenv("QUENDRAL_E2E_WRAPPER") != nullptr; }

// Built with a sanitizer or run by a wrapper.
inline bool UnderChecker() { return kSanitizerBuild || RunByWrapper(); }

}  // namespace quendral::testing

#endif  // QUENDRAL_TESTS_SUPPORT_CHECKERS_H_
