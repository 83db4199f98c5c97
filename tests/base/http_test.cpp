/*
 * Runs the HTTP client against a local test server. The fixture registers its routes and starts
 * the server, then each test sends requests through Client::Do and checks the reply or the exact
 * error text. The /hold handler blocks on a Gate, so the cancellation and deadline tests pass only
 * if the client gives up by itself. TearDown opens the gate to let such handlers finish.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "testutil/http_server.h"

namespace vantrel::base::http {
namespace {

using namespace std::chrono_literals;

// Holds handlers until the test releases them, so a request can be kept
// open for as long as the test needs.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate returns at once if the gate is already open and ignores spurious wakeups.
    cv_.wait(lock, [&] { return open_; });
  }
  // Nothing closes the gate again, so one call frees present and later waiters.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    srv_.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = "method=" + req.method + "\n";
      for (const auto& [k, v] : req.headers) {
        // Only these headers are echoed, so others such as Host cannot upset the exact comparison.
        // A header sent twice would give two lines.
        if (k == "Authorization" || k == "Content-Type" || k == "X-Test" || k == "Transfer-Encoding") {
          out += k + "=" + v + "\n";
        }
      }
      out += "body=" + req.body;
      res.status = 201;
      res.set_content(out, "text/plain");
    });
    srv_.server().Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("put " + std::to_string(req.body.size()) + " " + req.body.substr(0, 10), "text/plain");
    });
    srv_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    srv_.server().Post("/hold", [this](const httplib::Request&, httplib::Response& res) {
      gate_.Wait();
      res.status = 204;
    });
    srv_.Start();
  }
  // Runs before the members are destroyed, also after a failed ASSERT, so no handler is still held
  // when the server goes away.
  void TearDown() override { gate_.Open(); }

  // Declared before srv_ and so destroyed after it, because the /hold handler uses the gate.
  Gate gate_;
  testutil::HttpServer srv_;
  Client client_;
};

TEST_F(HttpClientTest, SendsHeadersOnceAndNoImplicitContentType) {
  Request req;
  req.method = "POST";
  req.url = srv_.url() + "/echo";
  req.headers = {{"Authorization", "Bearer t"}, {"X-Test", "1"}};
  req.body = "{}";
  auto resp = client_.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  // The exact match also shows that neither Content-Type nor Transfer-Encoding was sent.
  EXPECT_EQ(resp->body, "method=POST\nAuthorization=Bearer t\nX-Test=1\nbody={}");

  req.headers.emplace_back("Content-Type", "application/json");
  resp = client_.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok());
  EXPECT_NE(resp->body.find("Content-Type=application/json\n"), std::string::npos);
}

TEST_F(HttpClientTest, StreamsUploadsAndLimitsOrStreamsReplies) {
  Request put;
  put.method = "PUT";
  put.url = srv_.url() + "/echo";
  int chunks = 0;
  // An empty string ends the upload. Three pieces of 4096 bytes, filled with a, b and c, make the
  // 12288 bytes echoed below, and the first ten are all a.
  put.body_reader = [&]() -> Result<std::string> {
    if (chunks == 3) return std::string();
    return std::string(4096, static_cast<char>('a' + chunks++));
  };
  auto resp = client_.Do(Context::Background(), put);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->body, "put 12288 aaaaaaaaaa");

  Request get;
  get.url = srv_.url() + "/big";
  // Reaching the limit is no error: the 100000 bytes are cut to 4096 and truncated is set.
  get.body_limit = 4096;
  resp = client_.Do(Context::Background(), get);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->body.size(), 4096u);
  EXPECT_TRUE(resp->truncated);

  size_t streamed = 0;
  // body_limit is still 4096 here but does not cut the stream: all 100000 bytes reach the callback
  // and body stays empty.
  get.on_body = [&](std::string_view piece) {
    streamed += piece.size();
    return Error();
  };
  resp = client_.Do(Context::Background(), get);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(streamed, 100000u);
  EXPECT_TRUE(resp->body.empty());

  get.on_body = [](std::string_view) { return Error("disk full"); };
  resp = client_.Do(Context::Background(), get);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Get \"" + srv_.url() + "/big\": disk full");
}

TEST_F(HttpClientTest, UploadReaderErrorAbortsTheRequest) {
  Request put;
  put.method = "PUT";
  put.url = srv_.url() + "/echo";
  // Fails on the first call; the reader's own text must follow the method and URL.
  put.body_reader = []() -> Result<std::string> { return Error("archive: broken"); };
  auto resp = client_.Do(Context::Background(), put);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Put \"" + srv_.url() + "/echo\": archive: broken");
}

TEST_F(HttpClientTest, CancellationAbortsAHeldRequestAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The init-capture gives the thread its own copy of cancel; C++17 does not let a lambda capture
  // a structured binding directly.
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(300ms);
    c();
  });
  auto started = Clock::now();
  Request req;
  req.method = "POST";
  req.url = srv_.url() + "/hold";
  auto resp = client_.Do(ctx, req);
  // Joined before the ASSERT, because returning early with a joinable thread would terminate the
  // process.
  canceller.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Post \"" + srv_.url() + "/hold\": context canceled");
  EXPECT_TRUE(resp.error().Is(Canceled()));
  // Generous bound: the point is "at once", not after curl's poll ceiling.
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST_F(HttpClientTest, DeadlineIsReportedAsSuch) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
  Request req;
  req.method = "POST";
  req.url = srv_.url() + "/hold";
  auto resp = client_.Do(ctx, req);
  // Called after Do has returned, so the cancellation cannot take the place of the deadline as the
  // cause.
  cancel();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(DeadlineExceeded()));
  EXPECT_EQ(resp.error().Message(), "Post \"" + srv_.url() + "/hold\": context deadline exceeded");
}

TEST(HttpClientErrorsTest, TransportFailuresNameMethodAndUrl) {
  Client client;
  Request req;
  // The method is left unset, and the expected message shows it as Get.
  req.url = "http://127.0.0.1:1/x";
  auto resp = client.Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Get \"http://127.0.0.1:1/x\": connect: connection refused");

  req.url = "ftp://127.0.0.1/x";
  resp = client.Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());

  auto [done, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // req still holds the ftp URL that failed above, yet the error is now Canceled: a context that
  // is already done decides the result.
  resp = client.Do(done, req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(Canceled()));
}

}  // namespace
}  // namespace vantrel::base::http
