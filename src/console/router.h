#pragma once

// The console's method-and-path router: exact paths, a GET route also
// answers HEAD, an unknown path gets 404, a known path asked with another
// method gets 405 (with an Allow header).

#include <httplib.h>

#include <functional>
#include <map>
#include <string>

namespace vantrel::console {

using UIRouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// How a route reads its request body.
enum class BodyUse {
  whole,   // needs all of it: a body cut at the server's limit gets 413
  prefix,  // reads only its start (and enforces its own, smaller limit)
};

class UIRouter {
 public:
  // Registers `handler` for `method` on the exact `path`; a later
  // registration of the same pair replaces the earlier one.
  void Handle(const std::string& method, const std::string& path, UIRouteHandler handler,
              BodyUse body = BodyUse::whole);

  // Runs the matching handler, or answers 404 / 405 with a plain-text body,
  // or 413 when `truncated` (the body was cut at the server's limit) and
  // the route needs the whole body. Safe to call from many threads at once
  // once registration is over.
  void Dispatch(const httplib::Request& req, httplib::Response& res, bool truncated = false) const;

 private:
  struct Route {
    UIRouteHandler handler;
    BodyUse body = BodyUse::whole;
  };
  // path -> method -> route
  std::map<std::string, std::map<std::string, Route>> routes_;
};

}  // namespace vantrel::console
