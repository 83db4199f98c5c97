// See listen_windows.cpp: no listener is ever made on Windows builds, so
// no server is ever started; the class exists so that the program links.

#include "console/httpserver.h"

namespace vantrel::console {

struct HTTPServer::State {
  Listener listener;
};

HTTPServer::HTTPServer(Listener listener, HTTPHandler, HTTPServerOptions) : st_(std::make_shared<State>()) {
  st_->listener = std::move(listener);
}

HTTPServer::~HTTPServer() = default;

int HTTPServer::Port() const { return st_->listener.port; }

void HTTPServer::Shutdown(std::chrono::milliseconds) {}

}  // namespace vantrel::console
