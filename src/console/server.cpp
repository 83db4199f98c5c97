#include "console/server.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "console/httpserver.h"
#include "console/listen.h"

namespace vantrel::console {

struct UIServing::State {
  std::optional<HTTPServer> server;
  std::shared_ptr<const webUI> ui;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;  // guarded by mu
};

namespace {

constexpr auto kGrace = std::chrono::seconds(5);

}  // namespace

int UIServing::Port() const { return state_->server->Port(); }

void UIServing::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->finished; });
}

base::Result<UIServing> serveUI(const base::Context& ctx, std::shared_ptr<const webUI> ui, std::string_view address,
                                UIWarn warn) {
  auto listener = listenTCP(address);
  if (!listener) return listener.error();
  auto st = std::make_shared<UIServing::State>();
  st->ui = std::move(ui);
  HTTPServerOptions opts;
  opts.maxBody = kUIMaxBody;
  opts.baseHeaders = uiSecurityHeaders();
  if (warn) opts.onServeError = [warn](const base::Error& err) { warn("web UI", err); };
  // The handler owns the shell too: an abandoned request may outlive st.
  st->server.emplace(std::move(*listener),
                     [shell = st->ui](const httplib::Request& req, httplib::Response& res, const BodyInfo& body) {
                       shell->ServeHTTP(req, res, body);
                     },
                     std::move(opts));
  std::thread([st, ctx] {
    ctx.Wait();
    st->server->Shutdown(kGrace);
    std::lock_guard lock(st->mu);
    st->finished = true;
    st->cv.notify_all();
  }).detach();
  return UIServing(st);
}

}  // namespace vantrel::console
