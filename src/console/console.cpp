/*
 * Wires a shared Handler from the start options, mounts it in the web shell and serves it under a
 * context derived from the caller's, which Console later cancels to end serving.
 */
#include "console/console.h"

#include "console/handler.h"

namespace vantrel::console {

Console::~Console() { Shutdown(); }

int Console::Port() const { return serving_->Port(); }

void Console::Shutdown() {
  if (!serving_) return;  // moved from
  // Cancel first: Wait would otherwise block until serving ended for some other reason.
  stop_();
  serving_->Wait();
}

base::Result<Console> Start(const base::Context& ctx, StartOptions opts) {
  auto h = std::make_shared<Handler>();
  h->File = opts.file;
  h->Default = opts.defaults;
  h->Tracker = opts.tracker;
  h->WorkDir = opts.work_dir;
  h->Status = std::move(opts.status);
  h->Apply = std::move(opts.apply);
  auto [uiCtx, stop] = base::Context::WithCancel(ctx);
  UIOptions uiOpts;
  uiOpts.mounts = {MountHandler(h)};
  uiOpts.ctx = uiCtx;
  uiOpts.runner_name = [h] { return h->status().Name; };
  auto ui = newWebUI(std::move(opts.token), opts.cfg, std::move(uiOpts));
  auto serving = serveUI(uiCtx, std::move(ui), opts.cfg.ui_listen, std::move(opts.warn));
  if (!serving) {
    // No Console exists yet to cancel the derived context.
    stop();
    return serving.error();
  }
  return Console(stop, std::move(*serving));
}

}  // namespace vantrel::console
