/*
 * Checks the log buffer alone, then the streamer that empties it into HTTP posts to a local
 * server. A stream test queues answers with reply(), adds lines to the buffer, lets the streamer
 * post through a direct send() or its background task, and reads back what the server handler
 * recorded. The handler runs outside the test's thread, so replies and bodies pass under one
 * mutex, and a condition variable tells the test when a post has arrived. Each Job is built after
 * SetUp, because its client needs the running server's URL.
 */
#include "app/logstream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/fs.h"
#include "testutil/http_server.h"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;

TEST(LogBufferTest, TakeAndPutBackKeepOrder) {
  logBuffer b;
  b.add("2026-01-01T00:00:00Z\tone\n");
  std::string chunk = b.take();
  EXPECT_EQ(chunk, "2026-01-01T00:00:00Z\tone\n");
  // take() empties the buffer, so a second call has nothing to give.
  EXPECT_EQ(b.take(), "");
  b.add("2026-01-01T00:00:01Z\ttwo\n");
  // A newer line is already in the buffer. The returned chunk must go in front of it, or the log
  // would be out of order after a failed post.
  b.putBack(chunk);
  EXPECT_EQ(b.take(), "2026-01-01T00:00:00Z\tone\n2026-01-01T00:00:01Z\ttwo\n");
}

TEST(LogBufferTest, DropsOldestWholeLinesBeyondTheLimitAndSaysSo) {
  logBuffer b;
  const std::string line = "2026-01-01T00:00:00Z\t" + std::string(1000, 'x') + "\n";
  // One line is 21 + 1000 + 1 = 1022 bytes. Ten lines more than fit under the limit force the
  // buffer to drop some.
  size_t lines = logBuffer::kLimit / line.size() + 10;
  for (size_t i = 0; i < lines; ++i) b.add(line);
  EXPECT_LE(b.size(), logBuffer::kLimit);
  std::string out = b.take();
  // A notice line first, then only whole lines.
  size_t first_end = out.find('\n');
  std::string notice = out.substr(0, first_end);
  EXPECT_NE(notice.find("\t["), std::string::npos) << notice;
  EXPECT_NE(notice.find(" bytes of log dropped while the server was unreachable]"), std::string::npos);
  std::string rest = out.substr(first_end + 1);
  // A remainder here would mean that a line was cut in the middle.
  ASSERT_EQ(rest.size() % line.size(), 0u);
  size_t kept = rest.size() / line.size();
  // stoul stops at the first character that is not a digit, so it reads just the number after the
  // bracket.
  size_t dropped = std::stoul(notice.substr(notice.find('[') + 1));
  // The notice counts bytes, not lines: 12 dropped lines would read as 12 * 1022 = 12264.
  EXPECT_EQ(dropped, (lines - kept) * line.size());
  EXPECT_EQ(b.take(), "");  // the notice is given once
}

// A forge log endpoint that answers each post from a script of replies.
class StreamTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-stream-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    srv_.server().Post("/api/v1/runner/jobs/7/log", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      posts_.push_back(req.body);
      types_.push_back(req.get_header_value("Content-Type"));
      if (!replies_.empty()) {
        res.status = replies_.front().first;
        res.set_content(replies_.front().second, "application/json");
        replies_.pop_front();
      } else {
        // With the script used up, later posts still succeed, so a background task can go on
        // posting.
        res.set_content(R"({"cancel": false})", "application/json");
      }
      cv_.notify_all();
    });
    srv_.Start();
    cfg_.url = srv_.url();
    cfg_.token = "t";
    cfg_.work_dir = dir_;
  }
  void TearDown() override { ASSERT_FALSE(base::RemoveAll(dir_)); }

  void reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    replies_.emplace_back(status, std::move(body));
  }
  std::vector<std::string> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  // The count is tested before sleeping too, so posts that came before the call are not missed.
  // False means ten seconds passed.
  bool waitPosts(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return posts_.size() >= n; });
  }

  // Everything one job's streaming needs, against this test's server.
  struct Job {
    explicit Job(StreamTest& t)
        : file(t.dir_ + "/settings.json"), c(t.cfg_, t.log_, file, t.jobs_),
          ctx_cancel(base::Context::WithCancel(base::Context::Background())),
          streamer(c, "/api/v1/runner/jobs/7", buffer, canceled, ctx_cancel.second) {}
    const base::Context& ctx() const { return ctx_cancel.first; }

    runnercfg::File file;
    client c;
    logBuffer buffer;
    canceledFlag canceled;
    std::pair<base::Context, base::CancelFunc> ctx_cancel;
    // Declared last, so everything handed to it is built earlier and destroyed later.
    logStreamer streamer;
  };

  std::string dir_;
  testutil::HttpServer srv_;
  Config cfg_;
  base::Logger log_{[](std::string_view) {}};
  runnercfg::Tracker jobs_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<int, std::string>> replies_;
  std::vector<std::string> posts_, types_;
};

TEST_F(StreamTest, FailedPostIsSentAgainWithNewerLines) {
  Job j(*this);

  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  } cases[] = {
      {503, "", "log: 503"},
      {200, "", "EOF"},
      {200, "<html>", ""},  // decoder error, text not fixed
      {200, R"({"cancel": false})", ""},
  };
  std::string expected;
  int n = 0;
  for (const auto& tc : cases) {
    std::string line = "2026-01-01T00:00:0" + std::to_string(n++) + "Z\tline\n";
    j.buffer.add(line);
    // Grows until a post succeeds: the fourth case must carry all four lines, stamped 00 to 03.
    expected += line;
    reply(tc.status, tc.body);
    base::Error err = j.streamer.send();
    EXPECT_EQ(posts().back(), expected);
    if (tc.status == 200 && tc.body == R"({"cancel": false})") {
      EXPECT_FALSE(err);
      expected.clear();
    } else {
      // Status 200 with an unreadable body is a failure too, and its lines must go out again.
      ASSERT_TRUE(err);
      if (!tc.error.empty()) {
        EXPECT_EQ(err.Message(), tc.error);
      }
    }
  }
  EXPECT_EQ(j.buffer.take(), "");
  EXPECT_EQ(types_.back(), "text/plain");
  EXPECT_FALSE(j.canceled.get());
  EXPECT_FALSE(j.ctx().Done());
}

TEST_F(StreamTest, CancelReplySetsFlagAndCancelsTheJob) {
  Job j(*this);
  reply(200, R"({"cancel": true})");
  j.streamer.start();
  ASSERT_TRUE(waitPosts(1));
  j.ctx().SleepFor(5s);  // returns at once when cancelled
  j.streamer.stop();
  EXPECT_TRUE(j.canceled.get());
  EXPECT_TRUE(j.ctx().Done());
  EXPECT_EQ(posts()[0], "");  // posts go out even with nothing new
}

TEST_F(StreamTest, TaskPostsEverySecondUntilStopped) {
  Job j(*this);
  j.streamer.start();
  j.buffer.add("2026-01-01T00:00:00Z\tfirst\n");
  // The line may travel in either post, depending on timing, so the bodies are joined below before
  // comparing.
  ASSERT_TRUE(waitPosts(2));
  j.streamer.stop();
  size_t after_stop = posts().size();
  // Longer than the one-second period, so a task still running would post again.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(posts().size(), after_stop);  // nothing after the stop signal
  std::string all;
  for (const auto& p : posts()) all += p;
  EXPECT_EQ(all, "2026-01-01T00:00:00Z\tfirst\n");
}

}  // namespace
}  // namespace vantrel::app
