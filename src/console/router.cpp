/*
 * Finds a route by exact path, then by method, in nested maps filled beforehand, and either runs
 * its handler or refuses the request.
 */
#include "console/router.h"

#include "console/http.h"

namespace vantrel::console {

void UIRouter::Handle(const std::string& method, const std::string& path, UIRouteHandler handler,
                      BodyUse body) {
  routes_[path][method] = Route{std::move(handler), body};
}

void UIRouter::Dispatch(const Request& req, Response& res, bool truncated) const {
  auto byPath = routes_.find(req.path);
  if (byPath == routes_.end()) {
    writeText(res, 404, "404 page not found\n");
    return;
  }
  const auto& methods = byPath->second;
  // Only the lookup falls back to GET; the handler still sees HEAD in req.method.
  std::string method = req.method == "HEAD" && !methods.count("HEAD") ? "GET" : req.method;
  auto route = methods.find(method);
  if (route == methods.end()) {
    std::string allow;
    // The map iterates in name order, so a path with POST and GET routes yields "GET, HEAD, POST".
    for (const auto& [m, r] : methods) {
      allow += (allow.empty() ? "" : ", ") + m;
      if (m == "GET") allow += ", HEAD";
    }
    setHeader(res, "Allow", allow);
    writeText(res, 405, "Method Not Allowed\n");
    return;
  }
  if (truncated && route->second.body == BodyUse::whole) {
    // On false the gate has already written its own answer, so no 413 may follow.
    if (gate_ && !gate_(req, res)) return;
    writeText(res, 413, "Request Entity Too Large\n");
    return;
  }
  route->second.handler(req, res);
}

}  // namespace vantrel::console
