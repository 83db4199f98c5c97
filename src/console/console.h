#pragma once

// The web console as the `run` command starts it: the shell with the
// settings handler mounted, served in the background until the handle is
// shut down or destroyed.
//
//   auto ui = console::Start(shutdown, {...});
//   if (!ui) log.Warn("web UI", {{"listen", addr}, {"err", ui.error()}});

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "console/server.h"
#include "console/shell.h"
#include "runnercfg/settings.h"
#include "runnercfg/settings_file.h"
#include "runnercfg/status.h"
#include "runnercfg/tracker.h"

namespace vantrel::console {

struct StartOptions {
  std::string token;  // the console token, as read (trimmed)
  Config cfg;         // url, ui_listen (the listen address), language
  runnercfg::File* file = nullptr;
  runnercfg::Settings defaults;  // with the configured concurrency
  runnercfg::Tracker* tracker = nullptr;
  std::string work_dir;
  std::function<runnercfg::Status()> status;
  std::function<base::Error(const runnercfg::Settings&)> apply;
  UIWarn warn;  // "web UI" when serving stops abnormally; may be empty
};

// A running console. Move-only; the destructor shuts it down.
class Console {
 public:
  Console(Console&& o) noexcept
      : stop_(std::move(o.stop_)), serving_(std::exchange(o.serving_, std::nullopt)) {}
  Console& operator=(Console&& o) noexcept {
    if (this != &o) {
      Shutdown();
      stop_ = std::move(o.stop_);
      serving_ = std::exchange(o.serving_, std::nullopt);
    }
    return *this;
  }
  ~Console();

  int Port() const;
  // Stops serving: no new connections, requests in flight get 5 seconds.
  // Blocks until then. Safe to call more than once.
  void Shutdown();

 private:
  friend base::Result<Console> Start(const base::Context& ctx, StartOptions opts);
  Console(base::CancelFunc stop, UIServing serving) : stop_(std::move(stop)), serving_(std::move(serving)) {}
  base::CancelFunc stop_;
  std::optional<UIServing> serving_;
};

// Builds the console and starts listening on opts.cfg.ui_listen. Fails at
// once, with the listener's error, when the address cannot be used. Serving
// ends when `ctx` is done or the handle is shut down. The objects opts
// points to (settings file, tracker) and the callbacks' targets must stay
// valid until Shutdown has returned.
base::Result<Console> Start(const base::Context& ctx, StartOptions opts);

}  // namespace vantrel::console
