#include "forge/logstream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "forge/client.h"
#include "runner/docker/client.h"
#include "sys/fs.h"
#include "testutil/http_server.h"
#include "testutil/temp_dir.h"

namespace vantrel::forge {
namespace {

using namespace std::chrono_literals;

// A forge log endpoint that answers each post from a script of replies.
class StreamTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    srv_.Handle("POST", "/api/v1/runner/jobs/7/log",
                [this](const console::Request& req, console::Response& res) {
                  std::lock_guard lock(mu_);
                  posts_.push_back(req.body);
                  types_.push_back(req.Header("Content-Type"));
                  if (!replies_.empty()) {
                    res.status = replies_.front().first;
                    res.SetContent(replies_.front().second, "application/json");
                    replies_.pop_front();
                  } else {
                    res.SetContent(R"({"cancel": false})", "application/json");
                  }
                  cv_.notify_all();
                });
    srv_.Start();
    cfg_.url = srv_.url();
    cfg_.token = "t";
    cfg_.work_dir = dir_;
  }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(dir_).ok()); }

  void reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    replies_.emplace_back(status, std::move(body));
  }
  std::vector<std::string> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  bool waitPosts(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return posts_.size() >= n; });
  }

  // Everything one job's streaming needs, against this test's server.
  struct Job {
    explicit Job(StreamTest& t, spool::Limits limits = {})
        : file(t.dir_ + "/settings.json"),
          c(t.cfg_, file, t.stale_, t.docker_),
          spool(spool::LogBuffer::Create(t.dir_ + "/spool/7", limits).value()),
          buffer(*spool),
          ctx_cancel(base::Context::WithCancel(base::Context::Background())),
          streamer(c, 7, buffer, canceled, ctx_cancel.second) {}
    const base::Context& ctx() const { return ctx_cancel.first; }

    runnercfg::File file;
    Client c;
    std::unique_ptr<spool::LogBuffer> spool;
    spool::LogBuffer& buffer;
    CanceledFlag canceled;
    std::pair<base::Context, base::CancelFunc> ctx_cancel;
    LogStreamer streamer;
  };

  testutil::TempDir tmp_{"vantrel-stream-"};
  std::string dir_;
  testutil::HttpServer srv_;
  config::Config cfg_;
  runnercfg::StaleTrees stale_;
  runner::docker::Client docker_{"docker", "r", sys::SystemProcesses()};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<int, std::string>> replies_;
  std::vector<std::string> posts_, types_;
};

TEST_F(StreamTest, PostCountsOnlyWhenTheReplyIsTheReplyObject) {
  Job j(*this);
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {503, "", "log: 503"},
      {200, "", "EOF"},
      {200, "[]", "json: cannot unmarshal array into log reply"},
      {200, "null", "json: cannot unmarshal null into log reply"},
      {200, "7", "json: cannot unmarshal number into log reply"},
      {200, R"({"cancel":"yes"})", "json: cannot unmarshal string into field cancel of type bool"},
      {200, "<html>", "*"},  // the decoder's own text
      {200, "{}", ""},
      {200, R"({"cancel": null})", ""},
      {200, R"({"cancel": false, "more": 1})", ""},
  };
  std::string expected;
  int n = 0;
  for (const auto& tc : cases) {
    std::string line = "2026-01-01T00:00:" + std::to_string(10 + n++) + "Z\tline\n";
    j.buffer.Add(line);
    expected += line;
    reply(tc.status, tc.body);
    PostResult r = j.streamer.Send();
    EXPECT_EQ(posts().back(), expected) << tc.body;
    if (tc.error.empty()) {
      EXPECT_TRUE(r.err.ok()) << tc.body << ": " << r.err.Message();
      expected.clear();
    } else {
      ASSERT_FALSE(r.err.ok()) << tc.body;
      if (tc.error != "*") {
        EXPECT_EQ(r.err.Message(), tc.error);
      }
    }
  }
  EXPECT_TRUE(j.buffer.Drained());
  EXPECT_EQ(types_.back(), "text/plain");
  EXPECT_FALSE(j.canceled.Get());
  EXPECT_FALSE(j.ctx().Done());
}

TEST_F(StreamTest, GoneJobDiscardsItsSpool) {
  for (int status : {404, 409, 410}) {
    Job j(*this);
    j.buffer.Add("2026-01-01T00:00:00Z\tline\n");
    reply(status, R"({"message":"no such job"})");
    PostResult r = j.streamer.Send();
    EXPECT_TRUE(jobGone(r.err)) << status;
    EXPECT_TRUE(j.buffer.Drained()) << status;
    j.buffer.Add("2026-01-01T00:00:01Z\tlater\n");
    EXPECT_TRUE(j.buffer.Drained()) << status;
  }
  reply(500, "");
  Job j(*this);
  j.buffer.Add("2026-01-01T00:00:00Z\tline\n");
  EXPECT_FALSE(jobGone(j.streamer.Send().err));
  EXPECT_FALSE(j.buffer.Drained());
}

TEST_F(StreamTest, CancelReplySetsFlagAndCancelsTheJob) {
  Job j(*this);
  reply(200, R"({"cancel": true})");
  j.streamer.Start();
  ASSERT_TRUE(waitPosts(1));
  j.ctx().SleepFor(5s);  // returns at once when cancelled
  j.streamer.Stop();
  EXPECT_TRUE(j.canceled.Get());
  EXPECT_TRUE(j.ctx().Done());
  EXPECT_EQ(posts()[0], "");  // posts go out even with nothing new
}

TEST_F(StreamTest, TaskPostsEverySecondUntilStopped) {
  Job j(*this);
  j.streamer.Start();
  j.buffer.Add("2026-01-01T00:00:00Z\tfirst\n");
  ASSERT_TRUE(waitPosts(2));
  j.streamer.Stop();
  size_t after_stop = posts().size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(posts().size(), after_stop);  // nothing after the stop signal
  std::string all;
  for (const auto& p : posts()) all += p;
  EXPECT_EQ(all, "2026-01-01T00:00:00Z\tfirst\n");
}

}  // namespace
}  // namespace vantrel::forge

namespace vantrel::forge {
namespace {

// The streaming against a server that answers each post at once.
TEST_F(StreamTest, BehindTheTaskPostsChunksBackToBack) {
  spool::Limits l;
  l.chunk = 1000;
  Job j(*this, l);
  std::string all;
  for (int i = 0; i < 2000; ++i) {  // about sixty chunks
    std::string line = "2026-01-01T00:00:00Z\tline " + std::to_string(i) + "\n";
    j.buffer.Add(line);
    all += line;
  }
  j.streamer.Start();
  // Paced once a second this would take a minute; back to back it is
  // done well within the wait.
  std::unique_lock lock(mu_);
  ASSERT_TRUE(cv_.wait_for(lock, 30s, [&] {
    std::string got;
    for (const auto& p : posts_) got += p;
    return got == all;
  }));
  for (const auto& p : posts_) EXPECT_LE(p.size(), l.chunk);
  lock.unlock();
  j.streamer.Stop();
}

TEST_F(StreamTest, DrainRetriesUntilEverythingIsAccepted) {
  spool::Limits l;
  l.chunk = 100;
  Job j(*this, l);
  std::string all;
  for (int i = 0; i < 10; ++i) {
    std::string line = "2026-01-01T00:00:00Z\tline " + std::to_string(i) + "\n";
    j.buffer.Add(line);
    all += line;
  }
  reply(503, "");
  reply(200, "[]");
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  EXPECT_EQ(j.streamer.Drain(shutdown, base::DeadlineClock::now() + 1min), Delivery::done);
  auto p = posts();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p[0], p[1]);  // refused twice, sent again
  EXPECT_EQ(p[1], p[2]);
  std::string got;
  for (size_t i = 2; i < p.size(); ++i) got += p[i];
  EXPECT_EQ(got, all);
  EXPECT_TRUE(j.buffer.Drained());
}

TEST_F(StreamTest, DrainMakesOneFinalPostWhenNothingIsLeft) {
  Job j(*this);
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  EXPECT_EQ(j.streamer.Drain(shutdown, base::DeadlineClock::now() + 1min), Delivery::done);
  EXPECT_EQ(posts(), std::vector<std::string>{""});
}

TEST_F(StreamTest, DrainGivesUpAtShutdownOrDeadlineAndKeepsTheLines) {
  struct Case {
    bool shutdown;
    int status;
    Delivery want;
  } cases[] = {
      {true, 503, Delivery::kept},   // no retry while shutting down
      {false, 503, Delivery::kept},  // the deadline has passed
      {false, 410, Delivery::gone},
  };
  for (const auto& tc : cases) {
    Job j(*this);
    size_t before = posts().size();
    j.buffer.Add("2026-01-01T00:00:00Z\tline\n");
    reply(tc.status, "");
    auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
    if (tc.shutdown) stop();
    auto deadline = tc.shutdown ? base::DeadlineClock::now() + 1min : base::DeadlineClock::now();
    EXPECT_EQ(j.streamer.Drain(shutdown, deadline), tc.want) << tc.status;
    EXPECT_EQ(posts().size(), before + 1) << tc.status;
    EXPECT_EQ(j.buffer.Drained(), tc.want == Delivery::gone) << tc.status;
  }
}

}  // namespace
}  // namespace vantrel::forge
