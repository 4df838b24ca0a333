// Orders and patterns for the names of the target folder's files: what
// "unlisted_order" and "unlisted_ignore" ask of the files that join a
// section.
#ifndef QUENDRAL_FOLDER_NAME_ORDER_H_
#define QUENDRAL_FOLDER_NAME_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quendral {

// Version order, as `sort -V` and `ls -v` have it for release names: runs
// of digits compare by their value (app-1.9 before app-1.10, app-2.0 before
// app-10.0), the rest by bytes, the names without their suffixes (".zip",
// ".tar.gz") first; names equal so (a1 and a01) by bytes.
//
// A name's version key: its bytes with each run of digits as its length
// class and its digits without leading zeros, so that keys compare by
// bytes as names compare in version order. VersionPrefix is the eight
// bytes at `depth` of the key of the name from `from` (which must not fall
// inside a run of digits) as a number, zeros past its end; `more`, if
// given, tells whether the key goes on after them. Names whose prefixes
// differ are in that order; names whose whole keys are the same are
// ordered by bytes.
std::uint64_t VersionPrefix(const char* name, std::size_t from, std::size_t depth = 0,
                            bool* more = nullptr);

// Where version keys of names that share their first `common` bytes with
// `name` may begin: inside no run of digits, and before any suffix.
std::size_t VersionFrom(std::string_view name, std::size_t common);

// The version keys of `a` and `b` from `from` compared: below 0 where `a`
// comes first, 0 where the keys are the same (a1 and a01), above 0 after.
int CompareVersionsFrom(const char* a, const char* b, std::size_t from);
// The same for any two names, from where they part.
int CompareVersions(const char* a, const char* b);

// True when `name` matches the shell pattern `pattern` as a whole: "*" any
// bytes, "?" any one, "[...]" one of a set ("a-z" a range; "!" or "^"
// first: none of it), every other byte itself; a "[" without its "]" is
// itself.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_NAME_ORDER_H_
