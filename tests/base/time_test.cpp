#include "base/time.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(t->FormatRFC3339Nano(), text);
  }
}

TEST(TimeTest, OffsetsDenoteTheSameInstant) {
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
  EXPECT_EQ(t.FormatRFC3339Fixed(0), "2026-01-01T00:00:00Z");
  EXPECT_EQ(t.ToSystem(), tp);
  // Before the epoch the fraction still counts forwards.
  Time before = Time::FromSystem(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1)));
  EXPECT_EQ(before.FormatRFC3339Nano(), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace vantrel::base
