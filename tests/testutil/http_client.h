#pragma once

// A client for tests of the console's HTTP servers on 127.0.0.1: libcurl
// through http::Client, each reply read into a console::Response (status,
// every header field as received, body). Redirects are not followed. Every
// request has a deadline, so a server that never answers fails the test
// rather than hanging it. Tests using it link vantrel_console and
// vantrel_http.

#include <chrono>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "console/httpmessage.h"
#include "http/http.h"

namespace vantrel::testutil {

class HttpClient {
 public:
  explicit HttpClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  // Sends `method` for `target` (path and query) with `headers`, each as
  // given (an empty value too), and `body`; the error when no reply came
  // (refused, reset, or past the deadline).
  base::Result<console::Response> Send(std::string method, const std::string& target,
                                       const console::Headers& headers = {}, std::string body = "") const {
    http::Request req;
    req.method = std::move(method);
    req.url = base_ + target;
    req.headers.assign(headers.begin(), headers.end());
    req.body = std::move(body);
    req.keep_headers = true;
    auto [ctx, cancel] =
        base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kDeadline));
    auto got = client_.Do(ctx, req);
    if (!got) return got.error();
    console::Response res;
    res.status = got->status;
    res.body = std::move(got->body);
    for (auto& [name, value] : got->headers) res.headers.emplace(std::move(name), std::move(value));
    return res;
  }

  base::Result<console::Response> Get(const std::string& target, const console::Headers& headers = {}) const {
    return Send("GET", target, headers);
  }
  base::Result<console::Response> Head(const std::string& target,
                                       const console::Headers& headers = {}) const {
    return Send("HEAD", target, headers);
  }
  base::Result<console::Response> Delete(const std::string& target,
                                         const console::Headers& headers = {}) const {
    return Send("DELETE", target, headers);
  }
  // A body of `contentType`, with `headers` besides.
  base::Result<console::Response> Post(const std::string& target, console::Headers headers, std::string body,
                                       const std::string& contentType) const {
    headers.emplace("Content-Type", contentType);
    return Send("POST", target, headers, std::move(body));
  }
  base::Result<console::Response> Post(const std::string& target, std::string body,
                                       const std::string& contentType) const {
    return Post(target, {}, std::move(body), contentType);
  }
  base::Result<console::Response> Put(const std::string& target, console::Headers headers, std::string body,
                                      const std::string& contentType) const {
    headers.emplace("Content-Type", contentType);
    return Send("PUT", target, headers, std::move(body));
  }

 private:
  static constexpr auto kDeadline = std::chrono::seconds(60);
  std::string base_;
  http::Client client_;
};

}  // namespace vantrel::testutil
