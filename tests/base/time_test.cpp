/*
 * Checks the time type against literal texts and Unix seconds: RFC 3339 parsing and formatting,
 * conversion to and from the system clock, and the split of a Unix time into UTC calendar fields.
 * The last test changes TZ, which belongs to the whole process, and puts it back when its cases
 * are done.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "sys/env.h"

namespace vantrel::base {
namespace {

TEST(TimeTest, ZeroTimeFormatsAsGoDoes) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
}

TEST(TimeTest, RoundTripsKeepOffsetAndFraction) {
  const char* cases[] = {
      "2026-12-14T05:04:50Z",
      "2026-12-14T05:04:50.5Z",
      "2026-12-14T05:04:50.123456789+01:00",
      "1999-02-28T23:59:59.000000001-09:30",
      "0001-01-01T00:00:00Z",
      "9999-12-31T23:59:59.99Z",
  };
  for (const char* text : cases) {
    auto t = Time::ParseRFC3339(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error().Message();
    // Output is compared with the input, so a new case must be spelled as the formatter writes it,
    // such as ".5" with no trailing zeros.
    EXPECT_EQ(t->FormatRFC3339Nano(), text);
  }
}

TEST(TimeTest, OffsetsDenoteTheSameInstant) {
  // 01:00 at +01:00 is 00:00 UTC, so both give 20454 days of 86400 seconds, 1767225600.
  auto a = Time::ParseRFC3339("2026-01-01T01:00:00+01:00");
  auto b = Time::ParseRFC3339("2026-01-01T00:00:00Z");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->UnixSeconds(), b->UnixSeconds());
  EXPECT_EQ(b->UnixSeconds(), 1767225600);
}

TEST(TimeTest, RejectsMalformedText) {
  for (const char* text : {"", "2026-01-01", "2026-01-01T00:00:00", "2026-13-01T00:00:00Z",
                           "2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z",
                           "2026-01-01T00:00:00+0100", "2026-01-01T00:00:00Zjunk"}) {
    EXPECT_FALSE(Time::ParseRFC3339(text).ok()) << text;
  }
}

TEST(TimeTest, FixedDigitsAndSystemClock) {
  auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123));
  Time t = Time::FromSystem(tp);
  EXPECT_EQ(t.FormatRFC3339Fixed(3), "2026-01-01T00:00:00.123Z");
  // Zero digits drop the decimal point along with the fraction.
  EXPECT_EQ(t.FormatRFC3339Fixed(0), "2026-01-01T00:00:00Z");
  EXPECT_EQ(t.ToSystem(), tp);
  // Before the epoch the fraction still counts forwards.
  Time before = Time::FromSystem(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1)));
  // -1 ms is second -1 plus 999 ms.
  EXPECT_EQ(before.FormatRFC3339Nano(), "1969-12-31T23:59:59.999Z");
}

TEST(TimeTest, UtcCalendarIgnoresTheLocalZone) {
  // A zone an hour east of UTC (the rule form, which every C runtime reads).
  std::optional<std::string> old_tz;
  // Copied into a string because the pointer from getenv may not survive the change of TZ below.
  if (const char* tz = std::getenv("TZ")) old_tz = tz;
  // POSIX counts the offset westwards, so -1 means east of UTC.
  ASSERT_TRUE(sys::SetEnv("TZ", "CET-1").ok());
  tzset();
  struct Case {
    std::time_t t;
    int year, mon, mday, hour, min, sec, wday, yday;
  };
  const Case cases[] = {
      {0, 1970, 0, 1, 0, 0, 0, 4, 0},
      {951782400, 2000, 1, 29, 0, 0, 0, 2, 59},  // a leap day
      {1767225599, 2025, 11, 31, 23, 59, 59, 3, 364},
      {4107542399, 2100, 1, 28, 23, 59, 59, 0, 58},  // 2100 is no leap year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    std::tm tm = ToUtcTime(c.t);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon, c.mon);
    EXPECT_EQ(tm.tm_mday, c.mday);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.min);
    EXPECT_EQ(tm.tm_sec, c.sec);
    EXPECT_EQ(tm.tm_wday, c.wday);
    EXPECT_EQ(tm.tm_yday, c.yday);
    EXPECT_EQ(ToLocalTime(c.t).tm.tm_hour, (c.hour + 1) % 24);  // the zone is in force
  }
  // TZ is removed if it was unset before, since an empty TZ is not the same as none.
  EXPECT_TRUE((old_tz ? sys::SetEnv("TZ", *old_tz) : sys::UnsetEnv("TZ")).ok());
  tzset();
}

}  // namespace
}  // namespace vantrel::base
