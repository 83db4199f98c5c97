#pragma once

// A real HTTP server on a loopback port for tests of HTTP clients.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace vantrel::testutil {

class HttpServer {
 public:
  httplib::Server& server() { return server_; }

  // Starts listening on 127.0.0.1 with an ephemeral port. The socket
  // listens once bound, so clients may connect before the accept loop runs.
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so wait for it; this
    // version of the library offers no notification.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantrel::testutil
