#include "console/server.h"

#include <optional>
#include <thread>

#include "base/mutex.h"
#include "console/httpserver.h"
#include "console/listen.h"

namespace vantrel::console {

struct UIServing::State {
  std::optional<HTTPServer> server;
  std::shared_ptr<const WebUI> ui;
  base::Mutex mu;
  base::CondVar cv;
  bool finished GUARDED_BY(mu) = false;
};

namespace {

constexpr auto kGrace = std::chrono::seconds(5);

}  // namespace

int UIServing::Port() const { return state_->server->Port(); }

void UIServing::Wait() const {
  // Rechecking the flag in a loop covers spurious wakeups and a call made after the stop.
  base::MutexLock lock(state_->mu);
  while (!state_->finished) state_->cv.wait(lock);
}

base::Result<UIServing> serveUI(const base::Context& ctx, std::shared_ptr<const WebUI> ui,
                                std::string_view address, UIWarn warn) {
  auto listener = listenTCP(address);
  if (!listener) return listener.error();
  auto st = std::make_shared<UIServing::State>();
  st->ui = std::move(ui);
  HTTPServerOptions opts;
  opts.max_body = kUIMaxBody;
  opts.base_headers = uiSecurityHeaders();
  if (warn) opts.on_serve_error = [warn](const base::Error& err) { warn("web UI", err); };
  // The handler owns the shell too: an abandoned request may outlive st.
  st->server.emplace(
      std::move(*listener),
      [shell = st->ui](const Request& req, Response& res, const BodyInfo& body) {
        shell->ServeHTTP(req, res, body);
      },
      std::move(opts));
  // Not joined: it holds the shared state and ends once the context is
  // done and the server shut down; UIServing's Wait waits for `finished`.
  std::thread([st, ctx] {
    ctx.Wait();
    st->server->Shutdown(kGrace);
    base::MutexLock lock(st->mu);
    st->finished = true;
    st->cv.notify_all();
  }).detach();
  return UIServing(st);
}

}  // namespace vantrel::console
