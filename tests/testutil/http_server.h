#pragma once

// A real HTTP server on a loopback port for tests of HTTP clients: the
// console's own HTTP/1.1 server (console::HTTPServer) with a table of
// routes. Tests using it link vantrel_console.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "console/httpserver.h"
#include "console/listen.h"

namespace vantrel::testutil {

class HttpServer {
 public:
  // Called on the connection's thread; any number run at once.
  using Handler = std::function<void(const console::Request&, console::Response&)>;

  // Bodies up to this size reach a handler whole; a longer one gets 413
  // without the handler, so that no test reads a cut body unawares.
  static constexpr size_t kMaxBody = 64 << 20;

  // Answers `method` requests whose whole path (percent-decoded, without
  // the query) matches the regular expression `pattern`; the first route
  // registered wins, and a request no route takes gets 404. Call before
  // Start.
  void Handle(std::string method, const std::string& pattern, Handler handler) {
    routes_->push_back(Route{std::move(method), std::regex(pattern), std::move(handler)});
  }

  // Starts serving on 127.0.0.1 at a port of the system's choosing. The
  // socket listens once this returns, so clients may connect at once.
  void Start() {
    auto listener = console::listenTCP("127.0.0.1:0");
    ASSERT_TRUE(listener.ok()) << listener.error().Message();
    port_ = listener->port;
    console::HTTPServerOptions opts;
    opts.max_body = kMaxBody;
    // The routes are shared: a request cut off at shutdown may outlive
    // this object.
    server_.emplace(
        std::move(*listener),
        [routes = routes_](const console::Request& req, console::Response& res,
                           const console::BodyInfo& body) {
          if (body.truncated) {
            res.status = 413;
            return;
          }
          for (const Route& r : *routes) {
            if (r.method == req.method && std::regex_match(req.path, r.pattern)) {
              r.handler(req, res);
              return;
            }
          }
          res.status = 404;
        },
        std::move(opts));
  }

  // Stops serving; requests being served get 10 seconds to finish.
  ~HttpServer() {
    if (server_) server_->Shutdown(std::chrono::seconds(10));
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::shared_ptr<std::vector<Route>> routes_ = std::make_shared<std::vector<Route>>();
  std::optional<console::HTTPServer> server_;
  int port_ = 0;
};

}  // namespace vantrel::testutil
