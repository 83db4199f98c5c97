#pragma once

// A point in time with the zone offset it was written in, covering the
// years 1 to 9999, so that the zero time "0001-01-01T00:00:00Z" and times
// read from JSON survive a round trip unchanged.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::base {

// The local broken-down time of `t` and the zone's offset east of UTC in
// seconds at that moment. When the local time cannot be computed, UTC
// with offset 0. The C runtime's calendar differs per platform
// (time_calendar_posix.cpp, time_calendar_windows.cpp).
struct LocalTime {
  std::tm tm{};
  long offset = 0;
};
LocalTime ToLocalTime(std::time_t t);

// The UTC broken-down time of `t` (tm_wday and tm_yday filled in, as
// strftime needs them); all fields zero when the C runtime cannot
// represent it. Thread-safe, unlike std::gmtime.
std::tm ToUtcTime(std::time_t t);

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  // From a system clock reading, shown in UTC.
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  // From a system clock reading, shown in the host's local time zone.
  static Time LocalFromSystem(std::chrono::system_clock::time_point tp);
  static Time Now() { return LocalFromSystem(std::chrono::system_clock::now()); }

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  // Seconds and nanoseconds since the Unix epoch.
  int64_t UnixSeconds() const { return seconds_; }
  int32_t Nanos() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_; }
  std::chrono::system_clock::time_point ToSystem() const;

  // RFC 3339 with as many fractional digits as needed (none when whole),
  // "Z" for a zero offset: Go's RFC3339Nano.
  std::string FormatRFC3339Nano() const;
  // RFC 3339 with exactly `digits` fractional digits (0 to 9).
  std::string FormatRFC3339Fixed(int digits) const;

  // Parses RFC 3339 text ("2026-01-02T03:04:05.5+01:00", "...Z").
  static Result<Time> ParseRFC3339(std::string_view text);

  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }

 private:
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  Time(int64_t s, int32_t ns, int32_t off) : seconds_(s), nanos_(ns), offset_(off) {}

  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

}  // namespace vantrel::base
