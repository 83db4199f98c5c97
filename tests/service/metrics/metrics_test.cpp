/*
 * Checks the text a metrics registry renders after a known series of events, and the guard object
 * that counts a job as running. Each test fills its own Registry, so counts start at zero and the
 * tests do not depend on each other's order. One test compares the whole rendered text, while the
 * others search it for single lines. The searches for a value include the closing newline, so that
 * an expected 2 cannot match the start of 20.
 */
#include "service/metrics/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vantrel::service::metrics {
namespace {

// The comparison is exact, so a new metric, a reworded help line or a different order of the
// metrics fails here until the expected text is changed with it.
TEST(MetricsRenderTest, ExactTextForASmallState) {
  Registry r;
  // Buckets are cumulative: 0.5 counts from le="1" on, 12.25 joins at le="30" and 4000 at
  // le="7200", so the lines step through 1, 2 and 3. The sum still takes in the 90000: 0.5 + 12.25
  // + 4000 + 90000 = 94012.75.
  r.JobFinished("success", 0.5);
  r.JobFinished("success", 12.25);
  r.JobFinished("canceled", 4000);
  r.JobFinished("failed", 90000);  // past every bound: only +Inf
  // Two starts less one end leave the gauge at 1; the four finished jobs above do not move it.
  r.JobStarted();
  r.JobStarted();
  r.JobEnded();
  for (int i = 0; i < 3; ++i) r.Poll();
  r.PollError();
  r.HeartbeatFailure();
  r.HeartbeatFailure();
  r.LogSent(100);
  r.LogSent(23);
  r.LogSpooled(4096);

  // The status lines keep a fixed order, success, failed, canceled, although the canceled job was
  // recorded before the failed one.
  const std::string want =
      "# HELP vantrel_runner_jobs_total Jobs finished, by final status.\n"
      "# TYPE vantrel_runner_jobs_total counter\n"
      "vantrel_runner_jobs_total{status=\"success\"} 2\n"
      "vantrel_runner_jobs_total{status=\"failed\"} 1\n"
      "vantrel_runner_jobs_total{status=\"canceled\"} 1\n"
      "# HELP vantrel_runner_job_duration_seconds Time from taking a job to reporting it, in seconds.\n"
      "# TYPE vantrel_runner_job_duration_seconds histogram\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"1\"} 1\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"5\"} 1\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"10\"} 1\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"30\"} 2\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"60\"} 2\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"300\"} 2\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"600\"} 2\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"1800\"} 2\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"3600\"} 2\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"7200\"} 3\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"21600\"} 3\n"
      "vantrel_runner_job_duration_seconds_bucket{le=\"+Inf\"} 4\n"
      "vantrel_runner_job_duration_seconds_sum 94012.75\n"
      "vantrel_runner_job_duration_seconds_count 4\n"
      "# HELP vantrel_runner_jobs_running Jobs running now.\n"
      "# TYPE vantrel_runner_jobs_running gauge\n"
      "vantrel_runner_jobs_running 1\n"
      "# HELP vantrel_runner_slots_active Worker slots the current settings let take jobs.\n"
      "# TYPE vantrel_runner_slots_active gauge\n"
      "vantrel_runner_slots_active 4\n"
      "# HELP vantrel_runner_polls_total Requests for a job sent to the server.\n"
      "# TYPE vantrel_runner_polls_total counter\n"
      "vantrel_runner_polls_total 3\n"
      "# HELP vantrel_runner_poll_errors_total Requests for a job that failed.\n"
      "# TYPE vantrel_runner_poll_errors_total counter\n"
      "vantrel_runner_poll_errors_total 1\n"
      "# HELP vantrel_runner_heartbeat_failures_total Heartbeats that failed.\n"
      "# TYPE vantrel_runner_heartbeat_failures_total counter\n"
      "vantrel_runner_heartbeat_failures_total 2\n"
      "# HELP vantrel_runner_log_sent_bytes_total Job log bytes the server acknowledged.\n"
      "# TYPE vantrel_runner_log_sent_bytes_total counter\n"
      "vantrel_runner_log_sent_bytes_total 123\n"
      "# HELP vantrel_runner_log_spooled_bytes_total Job log bytes written to the spool on disk.\n"
      "# TYPE vantrel_runner_log_spooled_bytes_total counter\n"
      "vantrel_runner_log_spooled_bytes_total 4096\n"
      "# HELP vantrel_runner_docker_failures_total Docker client invocations that failed.\n"
      "# TYPE vantrel_runner_docker_failures_total counter\n"
      "vantrel_runner_docker_failures_total 7\n"
      "# HELP vantrel_runner_info The runner's version.\n"
      "# TYPE vantrel_runner_info gauge\n"
      "vantrel_runner_info{version=\"v0.2.0\"} 1\n";
  // The active slots and the docker failures are handed in at render time, not counted through
  // calls on the registry.
  EXPECT_EQ(r.Render({.slots_active = 4, .docker_failures = 7}), want);
}

// A status word the server or a future change might invent, and durations
// a broken clock might give, must not corrupt the histogram.
TEST(MetricsRenderTest, OddStatusesAndDurations) {
  Registry r;
  // An unknown or empty status is counted as failed, which keeps the set of status labels fixed.
  r.JobFinished("weird", 1);
  r.JobFinished("", -5);
  // NaN or infinity added to the sum would stay in it for good, so such durations count as 0, as
  // the negative one does.
  r.JobFinished("success", std::numeric_limits<double>::quiet_NaN());
  r.JobFinished("success", std::numeric_limits<double>::infinity());
  std::string text = r.Render({});
  EXPECT_NE(text.find("vantrel_runner_jobs_total{status=\"failed\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vantrel_runner_jobs_total{status=\"success\"} 2\n"), std::string::npos) << text;
  // A bound includes its own value: the duration of exactly 1 falls into le="1" beside the three
  // taken as 0, which gives 4 here and a sum of 1.
  EXPECT_NE(text.find("vantrel_runner_job_duration_seconds_bucket{le=\"1\"} 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vantrel_runner_job_duration_seconds_sum 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("status=\"weird\""), std::string::npos);
}

// The guard raises the gauge when built and lowers it once, either by End or by its destructor.
TEST(MetricsRenderTest, RunningJobCountsOnceWhateverTheExit) {
  Registry r;
  {
    RunningJob a(r);
    RunningJob b(r);
    EXPECT_NE(r.Render({}).find("vantrel_runner_jobs_running 2\n"), std::string::npos);
    // Job a ends explicitly and then leaves the scope, which must not lower the gauge a second
    // time. Job b only leaves the scope, as on an early return.
    a.Finish("success", 2);
    a.End();
  }
  // A second decrement for a would show as -1. The duration count is 1 because b never called
  // Finish, so it left no sample.
  std::string text = r.Render({});
  EXPECT_NE(text.find("vantrel_runner_jobs_running 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vantrel_runner_job_duration_seconds_count 1\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantrel::service::metrics
