#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "base/context.h"
#include "service/job.h"

namespace vantrel::service {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// The longest span the job clock holds, in whole seconds.
constexpr int64_t kClockMaxSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(base::DeadlineClock::duration::max()).count();

TEST(TimeLimitTest, SourceAndCapTable) {
  constexpr int64_t kHourNs = 3'600'000'000'000;
  const struct {
    const char* name;
    int64_t timeout_seconds, job_timeout_ns, job_timeout_min;
    int64_t want_seconds;
    const char* want_source;
  } cases[] = {
      {"server only", 3600, 0, 0, 3600, "server"},
      {"runner cap below the job's", 3600, kHourNs, 30, 1800, "runner"},
      {"job's own below the cap", 600, kHourNs / 6, 30, 600, "job"},
      {"no limit at all", 0, 0, 0, 0, "server"},
      {"runner cap without a server limit", 0, 0, 5, 300, "runner"},
      // Numbers beyond the clock: the longest representable limit, never a
      // negative one.
      {"server limit of centuries", 10'000'000'000, 0, 0, kClockMaxSeconds, "server"},
      {"largest server limit", kInt64Max, kHourNs, 0, kClockMaxSeconds, "job"},
      {"runner cap of centuries", 0, 0, 200'000'000, kClockMaxSeconds, "runner"},
      {"runner cap whose seconds overflow", 0, 0, kInt64Max / 60 + 1, kClockMaxSeconds, "runner"},
      {"largest runner cap", 3600, 0, kInt64Max, 3600, "server"},
      {"runner cap under a huge server limit", kInt64Max, 0, 5, 300, "runner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner::RemotePayload p;
    p.Timeout = c.timeout_seconds;
    p.Job.Timeout = c.job_timeout_ns;
    runnercfg::Settings s = runnercfg::Defaults(1);
    s.JobTimeoutMin = c.job_timeout_min;
    JobLimit got = timeLimit(p, s);
    EXPECT_EQ(got.seconds, c.want_seconds);
    EXPECT_EQ(got.source, c.want_source);
  }
}

// Whatever the numbers, the limit converts to the clock's unit without
// overflow and a job context made from it is not over before it starts.
TEST(TimeLimitTest, LimitsNeverEndAJobAtOnce) {
  const int64_t numbers[] = {3600, 10'000'000'000, kClockMaxSeconds, kClockMaxSeconds + 1, kInt64Max};
  for (int64_t timeout : numbers) {
    for (int64_t minutes : {int64_t{0}, timeout}) {
      SCOPED_TRACE(testing::Message() << timeout << "s, " << minutes << "min");
      runner::RemotePayload p;
      p.Timeout = timeout;
      runnercfg::Settings s = runnercfg::Defaults(1);
      s.JobTimeoutMin = minutes;
      JobLimit got = timeLimit(p, s);
      ASSERT_GT(got.seconds, 0);
      ASSERT_LE(got.seconds, kClockMaxSeconds);
      auto [ctx, cancel] =
          base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(got.seconds));
      EXPECT_FALSE(ctx.Done());
      cancel();
    }
  }
}

}  // namespace
}  // namespace vantrel::service
