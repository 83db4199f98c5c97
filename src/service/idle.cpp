#include "service/idle.h"

namespace vantrel::service {

void IdleSlots::Wait(const base::Context& shutdown, const sys::Clock& clock, base::Jitter& jitter,
                     sys::Clock::Duration every, const std::function<IdleState()>& read,
                     const IdleState& seen) {
  if (shutdown.Done()) return;
  // Declared before `lock`: the callback takes the mutex, so the mutex must
  // be free again before the registration is undone.
  base::Registration wake = shutdown.OnDone([this] {
    base::MutexLock guard(mu_);
    changed_.notify_all();
    looked_.notify_all();
  });
  base::MutexLock lock(mu_);
  ++waiting_;
  entered_.notify_all();
  if (!watching_) {
    watching_ = true;
    last_ = seen;
    lock.unlock();
    watch(shutdown, clock, jitter, every, read, seen);
    lock.lock();
    --waiting_;
    return;
  }
  if (last_ != seen) {
    // The watcher waits for a change from what it read, not from this: it
    // may never report the state this slot saw going back. Look again
    // after its next look.
    const uint64_t looks = looks_;
    while (looks_ == looks && watching_ && !shutdown.Done()) looked_.wait(lock);
    --waiting_;
    return;
  }
  const uint64_t generation = generation_;
  while (generation_ == generation && !shutdown.Done()) changed_.wait(lock);
  --waiting_;
}

bool IdleSlots::AwaitWaiting(size_t n, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  base::MutexLock lock(mu_);
  while (waiting_ < n) {
    if (entered_.wait_until(lock, deadline) == std::cv_status::timeout) return waiting_ >= n;
  }
  return true;
}

void IdleSlots::watch(const base::Context& shutdown, const sys::Clock& clock, base::Jitter& jitter,
                      sys::Clock::Duration every, const std::function<IdleState()>& read,
                      const IdleState& seen) {
  for (;;) {
    const bool slept = clock.SleepFor(shutdown, jitter.Spread(every));
    const IdleState now = slept ? read() : seen;
    base::MutexLock lock(mu_);
    last_ = now;
    ++looks_;
    looked_.notify_all();
    if (!slept || now != seen) {
      watching_ = false;
      ++generation_;
      changed_.notify_all();
      return;
    }
  }
}

}  // namespace vantrel::service
