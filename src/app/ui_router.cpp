/*
 * Answers a request by two exact lookups, first the path and then the method, so the route table
 * alone decides between a handler, a 404 and a 405.
 */
#include "app/ui_router.h"

#include "app/ui_http.h"

namespace vantrel::app {

void UIRouter::Handle(const std::string& method, const std::string& path, UIRouteHandler handler) {
  routes_[path][method] = std::move(handler);
}

void UIRouter::Dispatch(const httplib::Request& req, httplib::Response& res) const {
  auto byPath = routes_.find(req.path);
  if (byPath == routes_.end()) {
    writeText(res, 404, "404 page not found\n");
    return;
  }
  const auto& methods = byPath->second;
  std::string method = req.method == "HEAD" && !methods.count("HEAD") ? "GET" : req.method;
  auto route = methods.find(method);
  if (route == methods.end()) {
    std::string allow;
    // The map is sorted, so a path with POST and GET registered answers "GET, HEAD, POST".
    for (const auto& [m, handler] : methods) {
      allow += (allow.empty() ? "" : ", ") + m;
      if (m == "GET") allow += ", HEAD";
    }
    setHeader(res, "Allow", allow);
    writeText(res, 405, "Method Not Allowed\n");
    return;
  }
  route->second(req, res);
}

}  // namespace vantrel::app
