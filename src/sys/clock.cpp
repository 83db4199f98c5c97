/*
 * Backs the Clock interface with the process's monotonic clock and the context's own interruptible
 * sleep.
 */
#include "sys/clock.h"

namespace vantrel::sys {

namespace {

class HostClock final : public Clock {
 public:
  TimePoint Now() const override { return base::DeadlineClock::now(); }
  bool SleepUntil(const base::Context& ctx, TimePoint t) const override { return ctx.SleepUntil(t); }
};

}  // namespace

bool Clock::SleepFor(const base::Context& ctx, Duration d) const {
  const TimePoint now = Now();
  // Comparing with the room left keeps now + d from overflowing: Duration::max() yields
  // TimePoint::max(), not a time in the past.
  const TimePoint t = d >= TimePoint::max() - now ? TimePoint::max() : now + d;
  return SleepUntil(ctx, t);
}

const Clock& SystemClock() {
  static const HostClock clock;
  return clock;
}

}  // namespace vantrel::sys
