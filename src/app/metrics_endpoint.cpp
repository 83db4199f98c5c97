#include "app/metrics_endpoint.h"

#include <optional>

#include "base/mutex.h"
#include "console/httpserver.h"
#include "console/listen.h"

namespace vantrel::app {

// What the handler may reach. The server can leave a cut-off request's
// handler running after Shutdown returns, so the handler holds this
// rather than the caller's objects, and Shutdown clears them under mu.
struct MetricsEndpoint::State {
  base::Mutex mu;
  service::metrics::Registry* registry GUARDED_BY(mu) = nullptr;  // null once shut down
  std::function<int64_t()> slots GUARDED_BY(mu);
  std::function<uint64_t()> docker_failures GUARDED_BY(mu);
  base::Logger* log GUARDED_BY(mu) = nullptr;
  std::optional<console::HTTPServer> server;
  int port = 0;
};

namespace {

void serve(MetricsEndpoint::State& st, const console::Request& req, console::Response& res);

}  // namespace

base::Result<std::unique_ptr<MetricsEndpoint>> MetricsEndpoint::Start(
    std::string_view address, service::metrics::Registry& registry, std::function<int64_t()> slots,
    std::function<uint64_t()> docker_failures, base::Logger& log) {
  auto listener = console::listenTCP(address);
  if (!listener) return listener.error();
  auto st = std::make_shared<State>();
  {
    base::MutexLock lock(st->mu);
    st->registry = &registry;
    st->slots = std::move(slots);
    st->docker_failures = std::move(docker_failures);
    st->log = &log;
  }
  st->port = listener->port;
  console::HTTPServerOptions opts;
  opts.max_body = 4096;  // nothing here reads a body
  // Weakly held: the state owns the server, which owns these.
  std::weak_ptr<State> weak = st;
  opts.on_serve_error = [weak](const base::Error& err) {
    auto s = weak.lock();
    if (!s) return;
    base::MutexLock lock(s->mu);
    if (s->log) s->log->Warn("metrics", {{"err", err}});
  };
  st->server.emplace(
      std::move(*listener),
      [weak](const console::Request& req, console::Response& res, const console::BodyInfo&) {
        auto s = weak.lock();
        if (!s) {
          res.status = 503;
          return;
        }
        serve(*s, req, res);
      },
      std::move(opts));
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(st)));
}

MetricsEndpoint::~MetricsEndpoint() { Shutdown(); }

int MetricsEndpoint::Port() const { return st_->port; }

void MetricsEndpoint::Shutdown() {
  st_->server->Shutdown(std::chrono::seconds(2));
  base::MutexLock lock(st_->mu);
  st_->registry = nullptr;
  st_->slots = nullptr;
  st_->docker_failures = nullptr;
  st_->log = nullptr;
}

namespace {

void serve(MetricsEndpoint::State& st, const console::Request& req, console::Response& res) {
  res.headers.emplace("Cache-Control", "no-store");
  if (req.path != "/metrics") {
    res.status = 404;
    res.SetContent("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.headers.emplace("Allow", "GET, HEAD");
    res.SetContent("405 method not allowed\n", "text/plain; charset=utf-8");
    return;
  }
  std::string body;
  {
    base::MutexLock lock(st.mu);
    if (!st.registry) {
      res.status = 503;
      res.SetContent("503 shutting down\n", "text/plain; charset=utf-8");
      return;
    }
    service::metrics::Registry::Outside outside;
    if (st.slots) outside.slots_active = st.slots();
    if (st.docker_failures) outside.docker_failures = st.docker_failures();
    body = st.registry->Render(outside);
  }
  res.status = 200;
  res.SetContent(body, kMetricsContentType);
}

}  // namespace

}  // namespace vantrel::app
