// The console's HTTP server over real loopback connections.

#include "console/httpserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "console/listen.h"
#include "http/http.h"
#include "testutil/http_client.h"

namespace vantrel::console {
namespace {

// The process does not wait at exit for a client that is still sending its
// request: only requests being served get the grace. (Were it waited for,
// this test would hang for the hour of grace.)
TEST(HTTPServer, ShutdownDoesNotWaitForARequestStillArriving) {
  auto listener = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(listener.ok()) << listener.error().Message();
  std::atomic<int> served{0};
  HTTPServer server(
      std::move(*listener),
      [&](const Request&, Response& res, const BodyInfo&) {
        ++served;
        res.status = 200;
      },
      HTTPServerOptions{});
  const int port = server.Port();

  std::promise<void> sending, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread client([&, port] {
    // A chunked body whose first piece goes out at once and whose rest
    // never comes: curl asks for more once it has sent "abc".
    http::Request req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/slow";
    req.headers = {{"Content-Type", "text/plain"}};
    int pieces = 0;
    req.body_reader = [&]() -> base::Result<std::string> {
      if (pieces++ == 0) return std::string("abc");
      sending.set_value();
      released.wait();
      return base::Error("the rest never comes");
    };
    auto [ctx, cancel] = base::CancelOnExit::Wrap(
        base::Context::WithTimeout(base::Context::Background(), std::chrono::minutes(1)));
    auto ignored = http::Client().Do(ctx, req);
    static_cast<void>(ignored);
  });
  sending.get_future().wait();
  // Connections are accepted in order: once a second one is served, the
  // first is open at the server.
  auto probe = testutil::HttpClient(port).Get("/healthz");
  ASSERT_TRUE(probe) << probe.error().Message();
  server.Shutdown(std::chrono::hours(1));
  release.set_value();
  client.join();
  EXPECT_EQ(served.load(), 1);  // the probe only
}

}  // namespace
}  // namespace vantrel::console
