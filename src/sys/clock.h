#pragma once

// The seam in front of the monotonic clock for loops that wait on a
// schedule (the heartbeat grid, a worker slot's idle checks and backoff):
// they take a Clock, so that their tests can walk the schedule in
// simulated time instead of waiting for it. The real one is SystemClock().

#include "base/context.h"

namespace vantrel::sys {

class Clock {
 public:
  using TimePoint = base::DeadlineClock::time_point;
  using Duration = base::DeadlineClock::duration;

  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;
  // Waits until the clock reaches `t` or `ctx` is done, whichever comes
  // first; true when `t` was reached with `ctx` not done (Context::SleepUntil's
  // contract).
  virtual bool SleepUntil(const base::Context& ctx, TimePoint t) const = 0;

  // SleepUntil(Now() + d), saturating at the clock's end.
  bool SleepFor(const base::Context& ctx, Duration d) const;
};

// The steady clock and the context's own sleeps. Lives as long as the
// process; thread-safe.
const Clock& SystemClock();

}  // namespace vantrel::sys
