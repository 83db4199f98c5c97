#pragma once

// A manual sys::Clock for tests of loops that wait on a schedule. Time
// stands still until the test moves it with AdvanceTo: a sleeper wakes
// when the clock reaches its time or its Context is done. WaitSleep
// blocks until the loop has gone to sleep a given number of times, so a
// test walks a schedule step by step without waiting for it. Nothing
// polls.

#include <chrono>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "sys/clock.h"

namespace vantrel::testutil {

class FakeClock final : public sys::Clock {
 public:
  // One sleep: when it began and until when.
  struct Sleep {
    TimePoint from;
    TimePoint until;
    Duration Length() const { return until - from; }
  };

  // Any fixed start far from the clock's epoch will do: loops subtract
  // from Now().
  explicit FakeClock(TimePoint start = TimePoint() + std::chrono::hours(24 * 365)) : now_(start) {}

  TimePoint Now() const override {
    base::MutexLock lock(mu_);
    return now_;
  }

  bool SleepUntil(const base::Context& ctx, TimePoint t) const override {
    // Registered before the lock is taken: a context that is done already
    // runs the callback at once on this thread.
    base::Registration woken = ctx.OnDone([this] {
      base::MutexLock lock(mu_);
      changed_.notify_all();
    });
    base::MutexLock lock(mu_);
    sleeps_.push_back(Sleep{now_, t});
    changed_.notify_all();
    while (now_ < t && !ctx.Done()) changed_.wait(lock);
    return !ctx.Done();
  }

  // Moves the clock forward to `t` (never back) and wakes the sleepers
  // whose time has come.
  void AdvanceTo(TimePoint t) {
    base::MutexLock lock(mu_);
    if (t > now_) now_ = t;
    changed_.notify_all();
  }

  // Waits (at most `limit` of real time, a guard against a hung test)
  // until `n` sleeps have begun; returns the n-th (counted from 1).
  std::optional<Sleep> WaitSleep(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    base::MutexLock lock(mu_);
    while (sleeps_.size() < n) {
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && sleeps_.size() < n) {
        return std::nullopt;
      }
    }
    return sleeps_[n - 1];
  }

  std::vector<Sleep> Sleeps() const {
    base::MutexLock lock(mu_);
    return sleeps_;
  }

 private:
  mutable base::Mutex mu_;
  mutable base::CondVar changed_;
  TimePoint now_ GUARDED_BY(mu_);
  mutable std::vector<Sleep> sleeps_ GUARDED_BY(mu_);
};

}  // namespace vantrel::testutil
