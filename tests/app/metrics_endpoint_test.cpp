/*
 * Starts a metrics endpoint on a loopback port and scrapes it over real HTTP. The fixture records
 * one poll and sets three slots before the start; the tests then change that shared state and
 * check what the next scrape shows. They also cover which paths and methods are answered, what
 * Shutdown ends, and how a bad or taken listen address is reported.
 */
#include "app/metrics_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "testutil/http_client.h"

namespace vantrel::app {
namespace {

class MetricsEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    // This one poll is the "polls_total 1" that the first scrape expects.
    registry_.Poll();
    // Port 0 lets the system pick a free port, so runs do not collide; the client then asks Port()
    // for the real one.
    auto started = MetricsEndpoint::Start(
        "127.0.0.1:0", registry_, [this] { return slots_.load(); }, nullptr, log_);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    endpoint_ = std::move(*started);
    cli_ = std::make_unique<testutil::HttpClient>(endpoint_->Port());
  }
  // Members are destroyed in reverse order, so endpoint_ goes before slots_, which its callback
  // reads through this. Keep it declared below them.
  service::metrics::Registry registry_;
  std::atomic<int64_t> slots_{3};
  std::string logged_;
  base::Logger log_{[this](std::string_view line) { logged_ += line; }};
  std::unique_ptr<MetricsEndpoint> endpoint_;
  std::unique_ptr<testutil::HttpClient> cli_;
};

TEST_F(MetricsEndpointTest, ServesTheRenderingOnMetricsOnly) {
  auto res = cli_->Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(res->body.find("vantrel_runner_polls_total 1\n"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("vantrel_runner_slots_active 3\n"), std::string::npos) << res->body;

  // Read at scrape time, not at start.
  slots_ = 0;
  registry_.Poll();
  res = cli_->Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("vantrel_runner_slots_active 0\n"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("vantrel_runner_polls_total 2\n"), std::string::npos) << res->body;

  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/", 404},         {"GET", "/metrics/", 404}, {"GET", "/metricsx", 404},
      {"POST", "/metrics", 405}, {"PUT", "/metrics", 405},  {"DELETE", "/metrics", 405},
      {"HEAD", "/metrics", 200},
  };
  // The path must match exactly: a trailing slash or a longer name is 404. A known path with a
  // wrong method is 405 and must list the allowed ones.
  for (const auto& c : cases) {
    auto r = cli_->Send(c.method, c.path);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    if (c.status == 405) {
      EXPECT_EQ(r->Header("Allow"), "GET, HEAD");
    }
    if (c.status != 200) {
      EXPECT_EQ(r->body.find("vantrel_runner"), std::string::npos);
    }
  }
}

// After Shutdown the caller's objects may die: nothing reads them, and the
// port is closed.
TEST_F(MetricsEndpointTest, ShutdownReleasesTheCallersObjects) {
  std::atomic<int> calls{0};
  auto started = MetricsEndpoint::Start(
      "127.0.0.1:0", registry_,
      [&calls] {
        ++calls;
        return int64_t{1};
      },
      nullptr, log_);
  ASSERT_TRUE(started.ok());
  auto& ep = **started;
  testutil::HttpClient cli(ep.Port());
  ASSERT_TRUE(cli.Get("/metrics"));
  EXPECT_EQ(calls.load(), 1);
  ep.Shutdown();
  // A second call must do no harm.
  ep.Shutdown();
  // A fresh client has to connect anew, so its failure shows the port is closed; calls staying at
  // 1 shows the callback did not run again.
  testutil::HttpClient again(ep.Port());
  EXPECT_FALSE(again.Get("/metrics"));
  EXPECT_EQ(calls.load(), 1);
}

TEST(MetricsEndpointStartTest, ListenErrorsAreReturned) {
  service::metrics::Registry r;
  std::string sink;
  base::Logger log([&sink](std::string_view line) { sink += line; });
  auto first = MetricsEndpoint::Start("127.0.0.1:0", r, nullptr, nullptr, log);
  ASSERT_TRUE(first.ok());
  // `first` still holds the port here, so binding it again must fail.
  auto taken =
      MetricsEndpoint::Start("127.0.0.1:" + std::to_string((*first)->Port()), r, nullptr, nullptr, log);
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().Message().find("address already in use"), std::string::npos)
      << taken.error().Message();
  auto bad = MetricsEndpoint::Start("127.0.0.1", r, nullptr, nullptr, log);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("missing port"), std::string::npos) << bad.error().Message();
}

}  // namespace
}  // namespace vantrel::app
