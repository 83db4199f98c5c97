#pragma once

// Serving the web console on a TCP address until a context ends.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "console/shell.h"

namespace vantrel::console {

// Largest request body the console keeps. A larger form post gets 413; a
// route that reads only the start of its body (the JSON settings PUT) gets
// that start and answers for itself.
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

// Opens a listener on `address` (see listen.h: "host:port", "[v6]:port",
// or ":port" for every address, IPv4 and IPv6; port 0 picks a free one)
// and returns its error at once when that fails. Otherwise serves `ui` in
// the background (see httpserver.h for the connection limits) until `ctx`
// is done; then stops accepting and gives requests in flight 5 seconds. An
// abnormal end of serving is reported through `warn` (which may be empty).
base::Result<UIServing> serveUI(const base::Context& ctx, std::shared_ptr<const WebUI> ui,
                                std::string_view address, UIWarn warn);

}  // namespace vantrel::console
