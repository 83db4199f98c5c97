#pragma once

// The console's method-and-path router: exact paths, a GET route also
// answers HEAD, an unknown path gets 404, a known path asked with another
// method gets 405 (with an Allow header).

#include <functional>
#include <map>
#include <string>

#include "console/httpmessage.h"

namespace vantrel::console {

using UIRouteHandler = std::function<void(const Request&, Response&)>;

// How a route reads its request body.
enum class BodyUse {
  whole,   // needs all of it: a body cut at the server's limit gets 413
  prefix,  // reads only its start (and enforces its own, smaller limit)
  ignore,  // reads none of it: a body of any length is no reason to refuse
};

// Decides, before a too-long body is refused with 413, whether the request
// may be told so: false when it has answered the request itself (401, a
// redirect to sign in), so a client without credentials learns nothing
// about routes from their body limits.
using UIGate = std::function<bool(const Request&, Response&)>;

class UIRouter {
 public:
  // Registers `handler` for `method` on the exact `path`; a later
  // registration of the same pair replaces the earlier one.
  void Handle(const std::string& method, const std::string& path, UIRouteHandler handler,
              BodyUse body = BodyUse::whole);

  // Runs the matching handler, or answers 404 / 405 with a plain-text body,
  // or 413 when `truncated` (the body was cut at the server's limit), the
  // route needs the whole body and the gate lets the request through. Safe to call from many threads at once
  // once registration is over.
  void Dispatch(const Request& req, Response& res, bool truncated = false) const;

  // The gate asked before a 413 answer; none by default.
  void SetGate(UIGate gate) { gate_ = std::move(gate); }

 private:
  struct Route {
    UIRouteHandler handler;
    BodyUse body = BodyUse::whole;
  };
  // path -> method -> route
  std::map<std::string, std::map<std::string, Route>> routes_;
  UIGate gate_;
};

}  // namespace vantrel::console
