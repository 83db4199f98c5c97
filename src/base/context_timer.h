#pragma once

// The one thread that fires context deadlines.
//
// Entries wait in a queue ordered by due time; a single thread, started on
// the first Add, sleeps on a condition variable until the earliest entry is
// due and then runs its action outside the queue's lock. Entries removed
// before they are due (a context cancelled early) leave the queue at once,
// so short-lived contexts with long timeouts do not pile up.
//
// Thread-safe. Actions must be quick: they delay every later deadline.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "base/context.h"
#include "base/mutex.h"

namespace vantrel::base::internal {

class DeadlineTimer {
 public:
  // Identifies one queued entry: due time, then a sequence number.
  using Key = std::pair<DeadlineClock::time_point, uint64_t>;

  // The process-wide timer. Never destroyed, so deadlines keep working
  // while static objects are torn down at exit.
  static DeadlineTimer& Get();

  // Queues `action` to run on the timer thread at `when`.
  Key Add(DeadlineClock::time_point when, std::function<void()> action);
  // Drops the entry if it has not started yet; a no-op otherwise.
  void Remove(const Key& key);
  // Entries waiting in the queue.
  size_t Size();

 private:
  DeadlineTimer() = default;
  void loop();

  Mutex mu_;
  CondVar cv_;
  std::map<Key, std::function<void()>> queue_ GUARDED_BY(mu_);
  uint64_t next_seq_ GUARDED_BY(mu_) = 0;
  bool started_ GUARDED_BY(mu_) = false;
};

}  // namespace vantrel::base::internal
