#pragma once

// The console's method-and-path router: exact paths, a GET route also
// answers HEAD, an unknown path gets 404, a known path asked with another
// method gets 405 (with an Allow header).

#include <httplib.h>

#include <functional>
#include <map>
#include <string>

namespace vantrel::app {

using UIRouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

class UIRouter {
 public:
  // Registers `handler` for `method` on the exact `path`; a later
  // registration of the same pair replaces the earlier one.
  void Handle(const std::string& method, const std::string& path, UIRouteHandler handler);

  // Runs the matching handler, or answers 404 / 405 with a plain-text body.
  // Safe to call from many threads at once once registration is over.
  void Dispatch(const httplib::Request& req, httplib::Response& res) const;

 private:
  // path -> method -> handler
  std::map<std::string, std::map<std::string, UIRouteHandler>> routes_;
};

}  // namespace vantrel::app
