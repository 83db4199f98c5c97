#pragma once

// A small HTTP(S) client on libcurl. Every request runs under a Context:
// when it is done the transfer is aborted at once (not at the next
// timeout), and the error says why ("context canceled"). There is no
// overall time limit besides the Context.
//
// Thread-safe: one Client may serve any number of threads; each request
// has its own transfer.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace vantrel::base::http {

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given, each exactly once. No Content-Type is added unless
  // one is given here.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `body` as a whole, or streamed from `body_reader` (chunked)
  // when that is set.
  std::string body;
  Reader body_reader;
  // The reply body is kept up to this many bytes; the rest is read and
  // dropped. Ignored when on_body is set.
  size_t body_limit = 64 << 20;
  // When set, the reply body is handed over piecewise instead of kept.
  // Returning an error aborts the transfer with that error.
  std::function<Error(std::string_view)> on_body;
};

struct Response {
  int status = 0;
  std::string body;        // up to Request::body_limit bytes
  bool truncated = false;  // the body was longer than the limit
};

class Client {
 public:
  Client();
  // Sends `req` and reads the whole reply. Transport failures (refused,
  // unresolved, TLS, aborted) are errors of the form
  // `Post "http://host/path": <reason>`; any HTTP status is a Response.
  Result<Response> Do(const Context& ctx, const Request& req) const;
};

}  // namespace vantrel::base::http
