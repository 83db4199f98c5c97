// The tracker's job requests and the hold on them: what keeps a pause and
// a failing host from taking jobs they cannot run.

#include "runnercfg/tracker.h"

namespace vantrel::runnercfg {

uint64_t Tracker::OpenRequest(base::CancelFunc end) {
  base::MutexLock lock(mu_);
  uint64_t id = ++next_request_;
  requests_[id] = RequestEntry{std::move(end), false};
  return id;
}

void Tracker::RequestAnswered(uint64_t id) {
  base::MutexLock lock(mu_);
  if (auto it = requests_.find(id); it != requests_.end()) it->second.answered = true;
  requests_changed_.notify_all();
}

void Tracker::CloseRequest(uint64_t id) {
  base::MutexLock lock(mu_);
  requests_.erase(id);
  requests_changed_.notify_all();
}

void Tracker::EndRequests() {
  std::vector<base::CancelFunc> ends;
  {
    base::MutexLock lock(mu_);
    for (const auto& [id, r] : requests_) {
      if (!r.answered) ends.push_back(r.end);
    }
  }
  // Called without the lock: ending a request wakes its waiters.
  for (const auto& end : ends) end();
}

bool Tracker::unansweredRequest() const {
  for (const auto& [id, r] : requests_) {
    if (!r.answered) return true;
  }
  return false;
}

bool Tracker::WaitRequestsEnded(const base::Context& ctx) {
  // The context's end wakes the wait; the registration is undone before
  // this frame goes.
  base::Registration woken = ctx.OnDone([this] {
    base::MutexLock lock(mu_);
    requests_changed_.notify_all();
  });
  base::MutexLock lock(mu_);
  while (unansweredRequest()) {
    if (ctx.Done()) return false;
    requests_changed_.wait(lock);
  }
  return true;
}

bool Tracker::HoldRequests(std::chrono::seconds span) {
  base::MutexLock lock(mu_);
  const auto now = now_().ToSystem();
  if (hold_ && now < hold_->until.ToSystem()) return false;
  hold_ = RequestHold{system_streak_, base::Time::LocalFromSystem(now + span), last_system_failure_};
  return true;
}

std::optional<RequestHold> Tracker::RequestsHeld() const {
  base::MutexLock lock(mu_);
  if (!hold_ || now_().ToSystem() >= hold_->until.ToSystem()) return std::nullopt;
  return hold_;
}

int Tracker::SystemFailuresInARow() const {
  base::MutexLock lock(mu_);
  return system_streak_;
}

}  // namespace vantrel::runnercfg
