#pragma once

// Serving the web console on a TCP address until a context ends.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ui_shell.h"
#include "base/context.h"
#include "base/error.h"

namespace vantrel::app {

// Largest request body the console reads; larger bodies get 413.
inline constexpr size_t kUIMaxBody = 2 << 20;

// Receives "web UI" and the error when serving stops abnormally.
using UIWarn = std::function<void(std::string_view msg, const base::Error& err)>;

// A running console. Copies share the same server.
class UIServing {
 public:
  // The TCP port actually bound (useful with port 0).
  int Port() const;
  // Blocks until the server has stopped: all requests done, or the 5-second
  // grace after cancellation has passed (later requests are abandoned).
  void Wait() const;

  struct State;
  explicit UIServing(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// Opens a listener on `address` ("host:port", "[v6]:port" or ":port" for
// every interface; port 0 picks a free one) and returns its error at once
// when that fails. Otherwise serves `ui` on background threads, each
// request on a pool thread, until `ctx` is done; then stops accepting and
// gives requests in flight 5 seconds. Request headers must arrive within
// 10 seconds; bodies are limited to kUIMaxBody. An abnormal end of serving
// is reported through `warn` (which may be empty).
base::Result<UIServing> serveUI(const base::Context& ctx, std::shared_ptr<const webUI> ui, std::string_view address,
                                UIWarn warn);

}  // namespace vantrel::app
