/*
 * Computes tick times and repeats a failing delivery until it succeeds, the job is gone, or time
 * runs out. The window is checked only between attempts, so a running attempt is not cut short
 * here.
 */
#include "forge/delivery.h"

#include <algorithm>

#include "forge/client.h"

namespace vantrel::forge {

namespace {

constexpr std::chrono::seconds kFirstWait{1};
constexpr std::chrono::seconds kLongestWait{30};

}  // namespace

base::DeadlineClock::time_point NextTick(base::DeadlineClock::time_point start,
                                         base::DeadlineClock::duration period,
                                         base::DeadlineClock::time_point now) {
  // Also keeps the division below from dividing by zero.
  if (period <= base::DeadlineClock::duration::zero()) return now;
  if (now < start) return start + period;
  // With start 0 s and period 1 s, now = 2.4 s gives 2 and the tick 3 s; now = 2 s also gives 3 s.
  auto passed = (now - start) / period;  // whole periods since start
  return start + (passed + 1) * period;
}

base::RetryWait DeliveryRetryWait() { return base::RetryWait(kFirstWait, kLongestWait); }

Delivery RetryUntil(const base::Context& shutdown, base::DeadlineClock::time_point deadline,
                    const std::function<base::Error()>& attempt,
                    const std::function<void(const base::Error&)>& on_failure) {
  base::RetryWait wait = DeliveryRetryWait();
  for (;;) {
    base::Error err = attempt();
    if (err.ok()) return Delivery::done;
    if (on_failure) on_failure(err);
    if (jobGone(err)) return Delivery::gone;
    // Checked after the attempt, so one is made even during shutdown.
    if (shutdown.Done()) return Delivery::kept;
    auto pause = wait.Next();
    if (base::DeadlineClock::now() + pause > deadline) return Delivery::kept;
    if (!shutdown.SleepFor(pause)) return Delivery::kept;
  }
}

}  // namespace vantrel::forge
