#pragma once

// The console's HTTP/1.1 server: reads requests from a listener, hands each
// to one handler and writes its response exactly as the handler left it.
//
// Written here rather than taken from an HTTP library because the console
// needs behaviour such a library decides on its own: responses are never
// compressed, Range headers are ignored (the whole body, status as set),
// and the limits on a client's pace are the console's own (below).
//
// How a slow client is bounded. Every connection has its own thread (a
// slow client never holds a worker that others wait for), at most
// kMaxConnections at once. When all are taken and another client waits in
// the listen backlog, one connection is closed to make room (evict.h
// chooses): the one idle longest (waiting for its next request, or for its
// first one), else the one whose request has been arriving, whose answer
// has been waiting to be taken, or whose run of pipelined requests has
// gone on, longest, once that is kLateAfter. So neither idle connections
// nor requests that stall part-way nor clients that do not read or that
// queue slow requests can keep a new client out for longer than about
// kLateAfter; only single requests whose handlers are at work make it
// wait.
// Each stage a client can stretch has a whole-stage deadline, not a
// per-read one, so trickling single bytes does not extend it:
//   headers of a request        10 s (from the connection's start for the
//                               first request, from its first byte later)
//   the whole request           kRequestTime from its first byte, headers
//                               and body together
//   writing the response        kWriteTime in all
//   idle between requests       kIdleTime (keep-alive)
// A connection that misses a deadline is closed. So one connection holds
// its thread for at most kRequestTime + kWriteTime per request plus its
// wait for the request (10 s for the first, kIdleTime later), and shutdown
// closes idle ones at once.
//
// The handler's request carries both ends of the connection: remote_addr
// and remote_port, local_addr and local_port (the address the client
// reached, which tells loopback from network clients).

#include <chrono>
#include <functional>
#include <memory>

#include "base/error.h"
#include "console/httpmessage.h"
#include "console/listen.h"

namespace vantrel::console {

inline constexpr auto kHeaderTime = std::chrono::seconds(10);
// Long enough for the largest body the console keeps (2 MiB) at a slow
// network's pace; a local client sends one in milliseconds.
inline constexpr auto kRequestTime = std::chrono::seconds(15);
inline constexpr auto kWriteTime = std::chrono::seconds(60);
inline constexpr auto kIdleTime = std::chrono::seconds(120);
inline constexpr size_t kMaxConnections = 128;
// Request line and headers together (as Go's default, plus slack).
inline constexpr size_t kMaxHeaderBytes = (1 << 20) + 4096;

// What the server tells the handler about the request body beyond the
// request itself.
struct BodyInfo {
  // The body was longer than the server's body limit: `req.body` holds
  // only its first bytes, and the connection closes after the response.
  bool truncated = false;
};

// Serves one request. `req` carries method, target, path (percent-decoded,
// without the query), version, headers, body and remote address; the
// handler fills `res` (status, headers, body). A response to HEAD is sent
// without its body. Called on the connection's thread.
using HTTPHandler = std::function<void(const Request& req, Response& res, const BodyInfo& body)>;

struct HTTPServerOptions {
  size_t max_body = 2 << 20;  // bytes kept of a request body
  Headers base_headers;       // on the server's own error answers (400, 431, ...)
  // Told when accepting fails for good and serving stops.
  std::function<void(const base::Error&)> on_serve_error;
};

// A running server. Thread-safe.
class HTTPServer {
 public:
  // Starts accepting on `listener` in a background thread.
  HTTPServer(Listener listener, HTTPHandler handler, HTTPServerOptions opts);
  ~HTTPServer();  // Shutdown with the default grace
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  int Port() const;

  // Stops accepting, closes idle connections and those still sending a
  // request, lets requests being served finish within `grace`, then cuts
  // off the remaining connections (their threads end once their current
  // handler returns) and returns. Safe to
  // call more than once and from any thread.
  void Shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace vantrel::console
