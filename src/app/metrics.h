#pragma once

// The runner's Prometheus metrics: a process-wide registry the service
// bumps as it works, its rendering in the text exposition format 0.0.4,
// and the `GET /metrics` endpoint `run` serves when `metrics_listen` is set.
//
// Counters and gauges are lock-free atomics, so bumping them costs a hot
// path (a log line written to the spool) nothing worth measuring; the job
// duration histogram sits under a small mutex so that a scrape never sees
// a count that disagrees with its buckets.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/mutex.h"

namespace vantrel::app::metrics {

// Upper bounds, in seconds, of the job duration histogram's buckets (the
// "+Inf" bucket comes after them).
inline constexpr std::array<double, 11> kDurationBuckets = {1, 5, 10, 30, 60, 300, 600, 1800, 3600, 7200, 21600};

class Registry {
 public:
  // A job ended with `status` (the report's status word; a word other than
  // "success", "failed" or "canceled" is counted as "failed") after
  // `seconds` (negative or not-a-number counts as 0).
  void JobFinished(std::string_view status, double seconds);
  void JobStarted() { running_.fetch_add(1, std::memory_order_relaxed); }
  void JobEnded() { running_.fetch_sub(1, std::memory_order_relaxed); }
  void Poll() { polls_.fetch_add(1, std::memory_order_relaxed); }
  void PollError() { poll_errors_.fetch_add(1, std::memory_order_relaxed); }
  void HeartbeatFailure() { heartbeat_failures_.fetch_add(1, std::memory_order_relaxed); }
  void LogSent(uint64_t bytes) { log_sent_.fetch_add(bytes, std::memory_order_relaxed); }
  void LogSpooled(uint64_t bytes) { log_spooled_.fetch_add(bytes, std::memory_order_relaxed); }

  // What the registry itself does not hold, read at scrape time.
  struct Outside {
    int64_t slots_active = 0;      // slots the current settings let poll
    uint64_t docker_failures = 0;  // failed Docker client invocations
  };

  // The whole exposition, every metric with its HELP and TYPE lines, in a
  // fixed order.
  std::string Render(const Outside& outside) const;

 private:
  std::atomic<uint64_t> jobs_[3] = {};  // success, failed, canceled
  std::atomic<int64_t> running_{0};
  std::atomic<uint64_t> polls_{0}, poll_errors_{0}, heartbeat_failures_{0};
  std::atomic<uint64_t> log_sent_{0}, log_spooled_{0};

  mutable base::Mutex mu_;
  uint64_t buckets_[kDurationBuckets.size()] GUARDED_BY(mu_) = {};  // not cumulative
  uint64_t count_ GUARDED_BY(mu_) = 0;
  double sum_ GUARDED_BY(mu_) = 0;
};

// The process's registry. Never destroyed, so a late scrape or a job
// thread still ending at exit never touches a dead object.
Registry& Global();

// Keeps a job counted as running until End() or its destruction.
class RunningJob {
 public:
  explicit RunningJob(Registry& r) : r_(r) { r_.JobStarted(); }
  ~RunningJob() { End(); }
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;
  // A job finished with `status` after `seconds`: counted once, no
  // longer running.
  void Finish(std::string_view status, double seconds) {
    r_.JobFinished(status, seconds);
    End();
  }
  void End() {
    if (!ended_) r_.JobEnded();
    ended_ = true;
  }

 private:
  Registry& r_;
  bool ended_ = false;
};

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// The metrics HTTP endpoint. GET and HEAD of "/metrics" answer 200 with the
// rendering; any other path 404, any other method on "/metrics" 405.
class Endpoint {
 public:
  // Listens on `address` (the console's address forms) and serves
  // `registry`. `slots` and `log` are used only until Shutdown() returns,
  // so they may die right after it.
  static base::Result<std::unique_ptr<Endpoint>> Start(std::string_view address, Registry& registry,
                                                       std::function<int64_t()> slots, base::Logger& log);
  ~Endpoint();  // Shutdown
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  int Port() const;
  // Stops serving; waits for a scrape in progress. Safe to call twice.
  void Shutdown();

  struct State;

 private:
  explicit Endpoint(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace vantrel::app::metrics
