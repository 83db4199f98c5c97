#pragma once

// The runner's Prometheus metrics: the registry the service bumps as it
// works, and its rendering in the text exposition format 0.0.4. `run`
// owns the one registry of the process, hands it to what counts, and
// serves its rendering on `GET /metrics` when `metrics_listen` is set.
//
// Counters and gauges are lock-free atomics, so bumping them costs a hot
// path (a log line written to the spool) nothing worth measuring; the job
// duration histogram sits under a small mutex so that a scrape never sees
// a count that disagrees with its buckets.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "spool/spool.h"

namespace vantrel::service::metrics {

// Upper bounds, in seconds, of the job duration histogram's buckets (the
// "+Inf" bucket comes after them).
inline constexpr std::array<double, 11> kDurationBuckets = {1,   5,    10,   30,   60,   300,
                                                            600, 1800, 3600, 7200, 21600};

class Registry : public spool::Meter {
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
  void LogSent(uint64_t bytes) override { log_sent_.fetch_add(bytes, std::memory_order_relaxed); }
  void LogSpooled(uint64_t bytes) override { log_spooled_.fetch_add(bytes, std::memory_order_relaxed); }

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

}  // namespace vantrel::service::metrics
