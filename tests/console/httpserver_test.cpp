// The console's HTTP server over real loopback connections.

#include "console/httpserver.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "console/listen.h"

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
      [&](const httplib::Request&, httplib::Response& res, const BodyInfo&) {
        ++served;
        res.status = 200;
      },
      HTTPServerOptions{});
  const int port = server.Port();

  std::promise<void> sending, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread client([&, port] {
    httplib::Client c("127.0.0.1", port);
    c.Post(
        "/slow", 1000,
        [&](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset == 0) {
            sink.write("abc", 3);
            sending.set_value();
            return true;
          }
          released.wait();  // the rest of the body never comes
          return false;
        },
        "text/plain");
  });
  sending.get_future().wait();
  // Connections are accepted in order: once a second one is served, the
  // first is open at the server.
  httplib::Client probe("127.0.0.1", port);
  ASSERT_TRUE(probe.Get("/healthz"));
  server.Shutdown(std::chrono::hours(1));
  release.set_value();
  client.join();
  EXPECT_EQ(served.load(), 1);  // the probe only
}

}  // namespace
}  // namespace vantrel::console
