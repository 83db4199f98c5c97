#pragma once

// The `GET /metrics` endpoint `run` serves when `metrics_listen` is set:
// the rendering of the service's metrics registry, on the console's HTTP
// server.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "service/metrics/metrics.h"

namespace vantrel::app {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The metrics HTTP endpoint. GET and HEAD of "/metrics" answer 200 with the
// rendering; any other path 404, any other method on "/metrics" 405.
class MetricsEndpoint {
 public:
  // Listens on `address` (the console's address forms) and serves
  // `registry`, with the active slots from `slots` and the Docker client's
  // failed invocations from `docker_failures` (either may be empty).
  // `slots`, `docker_failures` and `log` are used only until Shutdown()
  // returns, so they may die right after it.
  static base::Result<std::unique_ptr<MetricsEndpoint>> Start(std::string_view address,
                                                              service::metrics::Registry& registry,
                                                              std::function<int64_t()> slots,
                                                              std::function<uint64_t()> docker_failures,
                                                              base::Logger& log);
  ~MetricsEndpoint();  // Shutdown
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  int Port() const;
  // Stops serving; waits for a scrape in progress. Safe to call twice.
  void Shutdown();

  struct State;

 private:
  explicit MetricsEndpoint(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace vantrel::app
