/*
 * Counts finished jobs with their durations and renders the registry as Prometheus text.
 * JobFinished stores each duration in a single bucket, and Render adds the buckets up into the
 * cumulative form the format wants. The status counter is bumped before the histogram's lock is
 * taken, so a scrape in between can show a job in the one and not yet in the other. Values the
 * registry does not hold reach Render through its argument.
 */
#include "service/metrics/metrics.h"

#include <charconv>
#include <cmath>

#include "config/version.h"

namespace vantrel::service::metrics {

namespace {

// The position of a word here is its index in jobs_, for counting and for rendering alike.
// "failed" must stay at 1, the index JobFinished falls back to.
constexpr const char* kStatuses[] = {"success", "failed", "canceled"};

// Go's shortest float form, which every Prometheus parser reads.
std::string number(double v) {
  // to_chars would spell these "inf" and "nan", while the exposition format uses "+Inf", "-Inf"
  // and "NaN".
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) return "NaN";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "NaN";
  // to_chars writes no terminating zero, so the string is built from the range.
  return std::string(buf, end);
}

// The help text is written as it stands, so it must hold no line break or backslash, which the
// format wants escaped.
void header(std::string& out, const char* name, const char* help, const char* type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void sample(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

void Registry::JobFinished(std::string_view status, double seconds) {
  size_t i = 1;  // anything unknown is a failure
  for (size_t k = 0; k < std::size(kStatuses); ++k) {
    if (status == kStatuses[k]) i = k;
  }
  jobs_[i].fetch_add(1, std::memory_order_relaxed);
  // The negated comparison also catches not-a-number, which compares false with everything. One
  // such value, or an infinite one, would otherwise spoil sum_ for the life of the registry.
  if (!(seconds >= 0) || std::isinf(seconds)) seconds = 0;
  base::MutexLock lock(mu_);
  for (size_t b = 0; b < kDurationBuckets.size(); ++b) {
    // Bounds are inclusive and the first that fits wins: 45 and 60 seconds both go to the 60
    // bucket. A job longer than 21600 seconds enters no bucket and shows only in count_.
    if (seconds <= kDurationBuckets[b]) {
      ++buckets_[b];
      break;
    }
  }
  ++count_;
  sum_ += seconds;
}

std::string Registry::Render(const Outside& outside) const {
  std::string out;
  auto load = [](const std::atomic<uint64_t>& a) {
    return std::to_string(a.load(std::memory_order_relaxed));
  };

  header(out, "vantrel_runner_jobs_total", "Jobs finished, by final status.", "counter");
  for (size_t k = 0; k < std::size(kStatuses); ++k) {
    out += "vantrel_runner_jobs_total{status=\"";
    out += kStatuses[k];
    out += "\"} " + load(jobs_[k]) + "\n";
  }

  header(out, "vantrel_runner_job_duration_seconds", "Time from taking a job to reporting it, in seconds.",
         "histogram");
  {
    base::MutexLock lock(mu_);
    // Jobs of 3, 45 and 30000 seconds give 0 at bound 1, 1 from bound 5, 2 from bound 60 and 3 at
    // "+Inf", which is taken from count_.
    uint64_t cumulative = 0;
    for (size_t b = 0; b < kDurationBuckets.size(); ++b) {
      cumulative += buckets_[b];
      out += "vantrel_runner_job_duration_seconds_bucket{le=\"" + number(kDurationBuckets[b]) + "\"} " +
             std::to_string(cumulative) + "\n";
    }
    out += "vantrel_runner_job_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count_) + "\n";
    sample(out, "vantrel_runner_job_duration_seconds_sum", number(sum_));
    sample(out, "vantrel_runner_job_duration_seconds_count", std::to_string(count_));
  }

  header(out, "vantrel_runner_jobs_running", "Jobs running now.", "gauge");
  // running_ is signed, so the load helper for the unsigned counters does not take it.
  sample(out, "vantrel_runner_jobs_running", std::to_string(running_.load(std::memory_order_relaxed)));
  header(out, "vantrel_runner_slots_active", "Worker slots the current settings let take jobs.", "gauge");
  sample(out, "vantrel_runner_slots_active", std::to_string(outside.slots_active));
  header(out, "vantrel_runner_polls_total", "Requests for a job sent to the server.", "counter");
  sample(out, "vantrel_runner_polls_total", load(polls_));
  header(out, "vantrel_runner_poll_errors_total", "Requests for a job that failed.", "counter");
  sample(out, "vantrel_runner_poll_errors_total", load(poll_errors_));
  header(out, "vantrel_runner_heartbeat_failures_total", "Heartbeats that failed.", "counter");
  sample(out, "vantrel_runner_heartbeat_failures_total", load(heartbeat_failures_));
  header(out, "vantrel_runner_log_sent_bytes_total", "Job log bytes the server acknowledged.", "counter");
  sample(out, "vantrel_runner_log_sent_bytes_total", load(log_sent_));
  header(out, "vantrel_runner_log_spooled_bytes_total", "Job log bytes written to the spool on disk.",
         "counter");
  sample(out, "vantrel_runner_log_spooled_bytes_total", load(log_spooled_));
  header(out, "vantrel_runner_docker_failures_total", "Docker client invocations that failed.", "counter");
  sample(out, "vantrel_runner_docker_failures_total", std::to_string(outside.docker_failures));
  header(out, "vantrel_runner_info", "The runner's version.", "gauge");
  // The value is a constant 1; the information is in the label, which is written without escaping.
  out += std::string("vantrel_runner_info{version=\"") + config::kVersion + "\"} 1\n";
  return out;
}

}  // namespace vantrel::service::metrics
