/*
 * Checks how a job's time limit becomes text, first as a bare duration and then inside the log
 * line that says which setting imposed it. Both steps are table-driven, and a failing row prints
 * its tick count or shows the differing line. The last table feeds the line limits too large for
 * nanoseconds, so the formatting has to hold for whole-second counts too.
 */
#include "runner/timeout.h"

#include <gtest/gtest.h>

namespace vantrel::runner {
namespace {

using namespace std::chrono;

// Spans round to the nearest second, halves up, and units that are zero are dropped: 3601 s gives
// "1h1s". Hours never carry into days, and negatives clamp to "0s". nanoseconds::max() is
// 9223372036.85 s and must round up to ...037 s, which ends in 47m17s; adding half a second to it
// before dividing would overflow.
TEST(TimeoutTest, FormatLimit) {
  struct Case {
    nanoseconds span;
    const char* text;
  } cases[] = {
      {seconds(3600), "1h"},
      {seconds(5400), "1h30m"},
      {seconds(90), "1m30s"},
      {seconds(3601), "1h1s"},
      {seconds(45), "45s"},
      {seconds(0), "0s"},
      {milliseconds(1500), "2s"},
      {milliseconds(1499), "1s"},
      {milliseconds(499), "0s"},
      {hours(25) + minutes(1), "25h1m"},
      {seconds(-5), "0s"},
      {nanoseconds::min(), "0s"},
      {nanoseconds::max(), "2562047h47m17s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLimit(c.span), c.text) << c.span.count();
}

// A source the function does not recognise is printed as it stands, as the "other" row shows.
TEST(TimeoutTest, TimedOutLineNamesTheSource) {
  struct Case {
    const char* source;
    const char* line;
  } cases[] = {
      {"runner", "Job timed out after 10m (limit: runner maximum job duration)"},
      {"job", "Job timed out after 10m (limit: timeout in vtrl-ci-cd.yml)"},
      {"server", "Job timed out after 10m (limit: server default (ci.timeout_seconds))"},
      {"other", "Job timed out after 10m (limit: other)"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimedOutLine(seconds(600), c.source), c.line);
}

// Limits come from the server and the settings file: counts of seconds
// far beyond what a nanosecond clock holds still read as what they are.
TEST(TimeoutTest, HugeLimitsNeverReadNegative) {
  // nanoseconds::max() is about 9.22e9 seconds, so the 10e9 row is already past it.
  struct Case {
    seconds limit;
    const char* line;
  } cases[] = {
      {seconds(10'000'000'000),
       "Job timed out after 2777777h46m40s (limit: server default (ci.timeout_seconds))"},
      {seconds::max(),
       "Job timed out after 2562047788015215h30m7s (limit: server default (ci.timeout_seconds))"},
      {seconds(-1), "Job timed out after 0s (limit: server default (ci.timeout_seconds))"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimedOutLine(c.limit, "server"), c.line) << c.limit.count();
}

}  // namespace
}  // namespace vantrel::runner
