/*
 * Checks the text a metrics registry renders, the guard that counts running jobs, and the HTTP
 * endpoint that serves the text. The rendering tests feed events into a fresh registry and compare
 * the output of Render, to which slot and docker figures are passed at call time. The endpoint
 * tests run a real server and client on the local machine, with the registry and slot count shared
 * between them so that changes show in the next scrape. Shutdown and failed starts are covered
 * last.
 */
#include "app/metrics.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vantrel::app::metrics {
namespace {

// Compares the whole text, so a change in metric order, help wording, label or number format fails
// here.
TEST(MetricsRenderTest, ExactTextForASmallState) {
  Registry r;
  // Buckets are cumulative: a duration counts in each bucket whose bound it does not exceed. 0.5
  // is in from le=1, 12.25 from le=30 and 4000 from le=7200, which gives 1, 1, 1, then 2 from 30
  // to 3600, then 3, and 4 at +Inf.
  r.JobFinished("success", 0.5);
  r.JobFinished("success", 12.25);
  r.JobFinished("canceled", 4000);
  r.JobFinished("failed", 90000);  // past every bound: only +Inf
  // Two starts and one end leave the gauge at 1. JobFinished above does not move it.
  r.JobStarted();
  r.JobStarted();
  r.JobEnded();
  for (int i = 0; i < 3; ++i) r.Poll();
  r.PollError();
  r.HeartbeatFailure();
  r.HeartbeatFailure();
  // The counter adds up the bytes, not the calls: 100 + 23 = 123.
  r.LogSent(100);
  r.LogSent(23);
  r.LogSpooled(4096);

  // Statuses come out as success, failed, canceled, whatever order they were recorded in. The
  // duration sum is 0.5 + 12.25 + 4000 + 90000 = 94012.75.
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
  // These two values are not kept in the registry; the caller supplies them for each rendering.
  EXPECT_EQ(r.Render({.slots_active = 4, .docker_failures = 7}), want);
}

// A status word the server or a future change might invent, and durations
// a broken clock might give, must not corrupt the histogram.
TEST(MetricsRenderTest, OddStatusesAndDurations) {
  Registry r;
  // A status that is not known counts as failed. This one and the empty one below make the 2
  // checked further down. The duration sits exactly on the first bound, which is inclusive.
  r.JobFinished("weird", 1);
  // A negative duration counts as zero, as do the NaN and the infinity below: the job is still
  // counted, but adds nothing to the sum.
  r.JobFinished("", -5);
  r.JobFinished("success", std::numeric_limits<double>::quiet_NaN());
  r.JobFinished("success", std::numeric_limits<double>::infinity());
  std::string text = r.Render({});
  EXPECT_NE(text.find("vantrel_runner_jobs_total{status=\"failed\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vantrel_runner_jobs_total{status=\"success\"} 2\n"), std::string::npos) << text;
  // All four jobs land in the first bucket: one at 1 second and three at zero.
  EXPECT_NE(text.find("vantrel_runner_job_duration_seconds_bucket{le=\"1\"} 4\n"), std::string::npos) << text;
  // Adding a NaN or an infinity even once would spoil the sum for good, since no later addition
  // brings it back to a finite number.
  EXPECT_NE(text.find("vantrel_runner_job_duration_seconds_sum 1\n"), std::string::npos) << text;
  // An unknown word must not become a label, or each new word would open another time series.
  EXPECT_EQ(text.find("status=\"weird\""), std::string::npos);
}

// One job ends through Finish and a further End, the other only by leaving its scope. Each must
// lower the gauge once.
TEST(MetricsRenderTest, RunningJobCountsOnceWhateverTheExit) {
  Registry r;
  {
    RunningJob a(r);
    RunningJob b(r);
    EXPECT_NE(r.Render({}).find("vantrel_runner_jobs_running 2\n"), std::string::npos);
    a.Finish("success", 2);
    // The job is already finished. If this call or the destructor lowered the gauge again, it
    // would end below zero.
    a.End();
  }
  std::string text = r.Render({});
  EXPECT_NE(text.find("vantrel_runner_jobs_running 0\n"), std::string::npos) << text;
  // Only Finish records a duration. The job that just left its scope adds none, so the count is 1.
  EXPECT_NE(text.find("vantrel_runner_job_duration_seconds_count 1\n"), std::string::npos) << text;
}

// Runs one endpoint per test with one poll already counted, so the first scrape has a known total.
class MetricsEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    registry_.Poll();
    // The callback reads the atomic on each call, so the test may change the slot count while the
    // server is running.
    auto started = Endpoint::Start("127.0.0.1:0", registry_, [this] { return slots_.load(); }, log_);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    endpoint_ = std::move(*started);
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", endpoint_->Port());
  }
  Registry registry_;
  std::atomic<int64_t> slots_{3};
  std::string logged_;
  base::Logger log_{[this](std::string_view line) { logged_ += line; }};
  // Members are destroyed in reverse order, so the endpoint goes before the logger, slot count and
  // registry it was given.
  std::unique_ptr<Endpoint> endpoint_;
  std::unique_ptr<httplib::Client> cli_;
};

TEST_F(MetricsEndpointTest, ServesTheRenderingOnMetricsOnly) {
  auto res = cli_->Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The content type names the version of the Prometheus text format, which scrapers use to choose
  // a parser.
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(res->body.find("vantrel_runner_polls_total 1\n"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("vantrel_runner_slots_active 3\n"), std::string::npos) << res->body;

  // Read at scrape time, not at start.
  slots_ = 0;
  registry_.Poll();
  res = cli_->Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("vantrel_runner_slots_active 0\n"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("vantrel_runner_polls_total 2\n"), std::string::npos) << res->body;

  // Near misses of the path give 404, while other methods on the exact path give 405. HEAD is
  // accepted just like GET.
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/", 404}, {"GET", "/metrics/", 404}, {"GET", "/metricsx", 404},
      {"POST", "/metrics", 405}, {"PUT", "/metrics", 405}, {"DELETE", "/metrics", 405},
      {"HEAD", "/metrics", 200},
  };
  for (const auto& c : cases) {
    // The request is built by hand so that one loop can send any method in the table.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto r = cli_->send(req);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    if (c.status == 405) {
      // A 405 answer has to name the methods that are allowed.
      EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
    }
    if (c.status != 200) {
      EXPECT_EQ(r->body.find("vantrel_runner"), std::string::npos);
    }
  }
}

// After Shutdown the caller's objects may die: nothing reads them, and the
// port is closed.
TEST_F(MetricsEndpointTest, ShutdownReleasesTheCallersObjects) {
  // Atomic because the callback runs on a server thread while the test reads the count.
  std::atomic<int> calls{0};
  auto started = Endpoint::Start("127.0.0.1:0", registry_, [&calls] {
    ++calls;
    return int64_t{1};
  }, log_);
  ASSERT_TRUE(started.ok());
  // The result owns the endpoint through a pointer, hence two dereferences. It stays alive to the
  // end of the test, so Port() can still be asked after Shutdown.
  auto& ep = **started;
  httplib::Client cli("127.0.0.1", ep.Port());
  ASSERT_TRUE(cli.Get("/metrics"));
  // One scrape calls the slot callback exactly once.
  EXPECT_EQ(calls.load(), 1);
  ep.Shutdown();
  // Shutting down a second time must be harmless.
  ep.Shutdown();
  httplib::Client again("127.0.0.1", ep.Port());
  EXPECT_FALSE(again.Get("/metrics"));
  // The count has not moved, so the callback was not used after Shutdown.
  EXPECT_EQ(calls.load(), 1);
}

TEST(MetricsEndpointStartTest, ListenErrorsAreReturned) {
  Registry r;
  std::string sink;
  base::Logger log([&sink](std::string_view line) { sink += line; });
  auto first = Endpoint::Start("127.0.0.1:0", r, nullptr, log);
  ASSERT_TRUE(first.ok());
  // The port is taken from the endpoint that is still listening, which makes the clash certain
  // without a fixed port number.
  auto taken = Endpoint::Start("127.0.0.1:" + std::to_string((*first)->Port()), r, nullptr, log);
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().Message().find("address already in use"), std::string::npos) << taken.error().Message();
  auto bad = Endpoint::Start("127.0.0.1", r, nullptr, log);
  // Start reports the problem through its result, so the caller can show the message.
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("missing port"), std::string::npos) << bad.error().Message();
}

}  // namespace
}  // namespace vantrel::app::metrics
