#include "base/context_timer.h"

#include <thread>

namespace vantrel::base::internal {

DeadlineTimer& DeadlineTimer::Get() {
  static DeadlineTimer* timer = new DeadlineTimer();  // deliberately never freed
  return *timer;
}

DeadlineTimer::Key DeadlineTimer::Add(DeadlineClock::time_point when, std::function<void()> action) {
  MutexLock lock(mu_);
  Key key{when, next_seq_++};
  queue_.emplace(key, std::move(action));
  if (!started_) {
    started_ = true;
    // Not joined: the timer lives as long as the process (it is never
    // destroyed), and its thread only ever waits on it or runs an action.
    std::thread([this] { loop(); }).detach();
  }
  // Wake the thread only when the new entry is now the earliest one.
  if (queue_.begin()->first == key) cv_.notify_one();
  return key;
}

void DeadlineTimer::Remove(const Key& key) {
  std::function<void()> dropped;  // destroyed after the lock is released
  {
    MutexLock lock(mu_);
    auto it = queue_.find(key);
    if (it == queue_.end()) return;
    dropped = std::move(it->second);
    queue_.erase(it);
  }
}

size_t DeadlineTimer::Size() {
  MutexLock lock(mu_);
  return queue_.size();
}

void DeadlineTimer::loop() {
  MutexLock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    // A copy: the entry may be removed while the lock is released.
    const DeadlineClock::time_point due = first->first.first;
    if (DeadlineClock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    std::function<void()> action = std::move(first->second);
    queue_.erase(first);
    lock.unlock();
    action();
    action = nullptr;  // release what it holds outside the lock
    lock.lock();
  }
}

}  // namespace vantrel::base::internal
