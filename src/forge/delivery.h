#pragma once

// Pacing and retries of the requests that carry a job's results to the
// server: ticks that skip what they missed instead of catching up, and a
// bounded retry with back-off for the last log lines and the final report.

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/jitter.h"

namespace vantrel::forge {

// How long the end of a job is retried after a failure (longer than most
// deploys of a forge), while the job's slot stays busy.
inline constexpr std::chrono::minutes kDeliveryWindow{15};

// Once the service is shutting down, a job's remaining log lines are still
// sent while the server takes them, for at most this long, and nothing is
// retried.
inline constexpr std::chrono::seconds kShutdownGrace{30};

// The first point of the grid start + k * period (k >= 1) that lies after
// `now`: a tick that was missed while work ran late is skipped, not made
// up for.
base::DeadlineClock::time_point NextTick(base::DeadlineClock::time_point start,
                                         base::DeadlineClock::duration period,
                                         base::DeadlineClock::time_point now);

// Waits between attempts: around 1 s, doubling up to 30 s, each spread
// (base::RetryWait) so that the jobs of a fleet that failed together do
// not retry together.
base::RetryWait DeliveryRetryWait();

enum class Delivery {
  done,  // the server accepted it
  gone,  // the server no longer knows the job (jobGone): given up for good
  kept,  // not sent within the window, or the service is shutting down
};

// Runs `attempt` until it succeeds or fails with jobGone. `on_failure`
// sees every failed attempt's error. After a failure other than jobGone
// the next attempt follows a
// back-off, unless that would end after `deadline` or `shutdown` is done
// (at once, or during the wait): then the outcome is kept.
Delivery RetryUntil(const base::Context& shutdown, base::DeadlineClock::time_point deadline,
                    const std::function<base::Error()>& attempt,
                    const std::function<void(const base::Error&)>& on_failure);

}  // namespace vantrel::forge
