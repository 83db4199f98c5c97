/*
 * Pins the texts Ago returns for an instant given in Unix seconds. Most cases pass the fixed kNow
 * as the clock value, so their results do not depend on when the tests run; a few leave that
 * argument out and measure against the running clock. The table-driven cases state an age and
 * subtract it from kNow, while the plain tests cover unset instants, fractions of a second,
 * languages and extreme values.
 */
#include "i18n/ago.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel::i18n {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::int64_t kMin = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
// A fixed "now": 2024-03-01 12:00:00 UTC.
constexpr std::int64_t kNow = 1709294400;

// Relies on the system_clock epoch being 1970-01-01 UTC, so a count of Unix seconds needs no
// offset.
system_clock::time_point at(std::int64_t unix) { return system_clock::time_point(seconds(unix)); }

struct AgeCase {
  std::int64_t age;  // seconds before now
  std::string want;
};

class AgoBoundaryTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(AgoBoundaryTest, English) {
  // A negative age lands after kNow: -30 gives the instant kNow + 30.
  EXPECT_EQ(Ago("en", kNow - GetParam().age, at(kNow)), GetParam().want) << GetParam().age;
}

// Cases sit on both sides of each change of unit, and counts round down: 47 h 59 min is still 1
// day. Days run to 13, weeks from 14 to 59 days (59 / 7 gives 8), months from 60 to 364 days (364
// / 30 gives 12) and years from 365 days.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, AgoBoundaryTest,
    ::testing::Values(AgeCase{0, "just now"}, AgeCase{59, "just now"}, AgeCase{60, "1 minute ago"},
                      AgeCase{119, "1 minute ago"}, AgeCase{120, "2 minutes ago"},
                      AgeCase{59 * kMin + 59, "59 minutes ago"}, AgeCase{kHour, "1 hour ago"},
                      AgeCase{2 * kHour - 1, "1 hour ago"}, AgeCase{2 * kHour, "2 hours ago"},
                      AgeCase{23 * kHour + 59 * kMin, "23 hours ago"}, AgeCase{kDay - 1, "23 hours ago"},
                      AgeCase{kDay, "1 day ago"}, AgeCase{47 * kHour + 59 * kMin, "1 day ago"},
                      AgeCase{48 * kHour, "2 days ago"}, AgeCase{13 * kDay, "13 days ago"},
                      AgeCase{14 * kDay, "2 weeks ago"}, AgeCase{20 * kDay, "2 weeks ago"},
                      AgeCase{21 * kDay, "3 weeks ago"}, AgeCase{59 * kDay, "8 weeks ago"},
                      AgeCase{60 * kDay, "2 months ago"}, AgeCase{89 * kDay, "2 months ago"},
                      AgeCase{364 * kDay, "12 months ago"}, AgeCase{365 * kDay, "1 year ago"},
                      AgeCase{729 * kDay, "1 year ago"}, AgeCase{730 * kDay, "2 years ago"},
                      AgeCase{3650 * kDay, "10 years ago"},
                      // In the future.
                      AgeCase{-30, "just now"}, AgeCase{-400 * kDay, "just now"}));

TEST(Ago, UnsetOrPreEpochIsEmpty) {
  for (std::int64_t unix : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-kDay * 400}}) {
    EXPECT_EQ(Ago("en", unix, at(kNow)), "") << unix;
    EXPECT_EQ(Ago("de", unix), "") << unix;
  }
}

TEST(Ago, MeasuresWithSubSecondPrecision) {
  // The 999 ms would tip results over an edge if the distance were rounded up.
  const auto now = at(kNow) + std::chrono::milliseconds(999);
  EXPECT_EQ(Ago("en", kNow - 59, now), "just now");      // 59.999 s
  EXPECT_EQ(Ago("en", kNow - 60, now), "1 minute ago");  // 60.999 s
  EXPECT_EQ(Ago("en", kNow, now), "just now");           // 0.999 s
  EXPECT_EQ(Ago("en", kNow + 1, now), "just now");       // 1 ms in the future
  // 86399.999 s, one millisecond short of a day.
  EXPECT_EQ(Ago("en", kNow - kDay + 1, now), "23 hours ago");
}

TEST(Ago, UsesTheLanguage) {
  EXPECT_EQ(Ago("de", kNow - 3 * kDay, at(kNow)), "vor 3 Tagen");
  EXPECT_EQ(Ago("nl", kNow - kHour, at(kNow)), "1 uur geleden");
  EXPECT_EQ(Ago("fr", kNow - 5 * kMin, at(kNow)), "il y a 5 minutes");
  EXPECT_EQ(Ago("fr", kNow - 10, at(kNow)), "à l’instant");
  // Spanish has no table, so the English text comes back; 730 days make 2 years of 365.
  EXPECT_EQ(Ago("es", kNow - 2 * 365 * kDay, at(kNow)), "2 years ago");
}

TEST(Ago, ExtremeInstantsDoNotOverflow) {
  // INT64_MAX seconds cannot be expressed in a finer 64-bit clock tick without overflowing.
  EXPECT_EQ(Ago("en", INT64_MAX, at(kNow)), "just now");
  EXPECT_EQ(Ago("en", 1, at(kNow)), "54 years ago");
}

TEST(Ago, ReadsTheClock) {
  const std::int64_t now =
      std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // Five seconds past the three-day edge absorb a small backward step of the clock between the two
  // readings.
  EXPECT_EQ(Ago("en", now - 3 * kDay - 5), "3 days ago");
  EXPECT_EQ(Ago("en", now + 3600), "just now");
}

}  // namespace
}  // namespace vantrel::i18n
