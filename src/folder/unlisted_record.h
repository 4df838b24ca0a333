// A record of the folder engine: one file of the target folder, as listed
// and then measured. Records lie one after another in blocks, each its
// facts and then its name with a NUL, so that a million files take little
// more than their names.
#ifndef QUENDRAL_FOLDER_UNLISTED_RECORD_H_
#define QUENDRAL_FOLDER_UNLISTED_RECORD_H_

#include <cstdint>
#include <cstring>

#include "os/os.h"

namespace quendral {

// How far a file has been measured. kLookedUp: a regular file whose facts
// the lookup gave, not yet opened.
enum class Measured : std::uint8_t { kNotYet, kLookedUp, kPresent, kGone, kUnreadable, kFailed };

// Packed: records follow one another at any byte, and padding would cost
// every file of a large folder. A record is written only by the one thread
// that has it (the lister, then a worker, then the page's row).
#pragma pack(push, 1)
struct UnlistedRecord {
  Measured state = Measured::kNotYet;
  std::uint64_t size = 0;  // for kUnreadable, the error number instead
  // The last write's local calendar date; a time in 64-bit nanoseconds
  // falls in the years 1677 to 2262.
  std::int16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t section = 0;       // the file section it goes to, from 0
  std::uint16_t description = 0;  // 1 + its description's in the request; 0: none
  // Whether the last write's time follows, before the name: only where
  // the run asks for times (a feed, latest rows), 8 bytes a file.
  std::uint8_t timed = 0;

  // The time, where it follows, nanoseconds since 1970 UTC; else 0.
  std::int64_t last_write_ns() const {
    std::int64_t time = 0;
    if (timed != 0) std::memcpy(&time, reinterpret_cast<const char*>(this + 1), sizeof time);
    return time;
  }
  // The name follows the facts (and the time).
  const char* name() const {
    return reinterpret_cast<const char*>(this + 1) + (timed != 0 ? kTimeBytes : 0);
  }
  const UnlistedRecord* next() const {
    return reinterpret_cast<const UnlistedRecord*>(name() + std::strlen(name()) + 1);
  }
  UnlistedRecord* next() {
    return const_cast<UnlistedRecord*>(static_cast<const UnlistedRecord*>(this)->next());
  }

  os::CalendarDate date() const { return os::CalendarDate{year, month, day}; }
  os::ErrorNumber error() const {
    return static_cast<os::ErrorNumber>(static_cast<std::int64_t>(size));
  }
  void SetFacts(const os::EntryInfo& entry) {
    state = Measured::kPresent;
    size = entry.size;
    year = static_cast<std::int16_t>(entry.last_write.year);
    month = static_cast<std::uint8_t>(entry.last_write.month);
    day = static_cast<std::uint8_t>(entry.last_write.day);
    if (timed != 0)
      std::memcpy(reinterpret_cast<char*>(this + 1), &entry.last_write_ns, kTimeBytes);
  }
  void SetUnreadable(os::ErrorNumber error) {
    state = Measured::kUnreadable;
    size = static_cast<std::uint64_t>(static_cast<std::int64_t>(error));
  }

  static constexpr std::size_t kTimeBytes = sizeof(std::int64_t);
};
#pragma pack(pop)
static_assert(sizeof(UnlistedRecord) == 17, "a record's facts are packed");

// The record whose bytes begin at `bytes`. Blocks are allocated as bytes;
// a record is of an implicit-lifetime type, so it lives wherever its bytes
// were written.
inline UnlistedRecord* RecordAt(char* bytes) { return reinterpret_cast<UnlistedRecord*>(bytes); }

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_UNLISTED_RECORD_H_
