/*
 * Keeps the running jobs, the finished ones and each image's last use in step under one mutex, and
 * encodes jobs as JSON. A job enters the active map through Start, which also stamps its image,
 * and leaves through Finish, which puts it at the front of the recent list and updates the streak
 * of runner-side failures. HoldRequests copies that streak and its last message into a hold.
 */
#include "runnercfg/tracker.h"

#include <algorithm>
#include <set>

namespace vantrel::runnercfg {

namespace {

// A strict order, as the sorts below need: equal instants are earlier in neither direction, so
// stable_sort leaves them in their previous order.
bool earlier(const base::Time& a, const base::Time& b) {
  if (a.UnixSeconds() != b.UnixSeconds()) return a.UnixSeconds() < b.UnixSeconds();
  return a.Nanos() < b.Nanos();
}

// Times are shown in the runner's local zone.
std::string localText(const base::Time& t) {
  // The unset time, such as Finished of a running job, is formatted as it stands and never goes
  // through the zone conversion.
  if (t.IsZero()) return t.FormatRFC3339Nano();
  return base::Time::LocalFromSystem(t.ToSystem()).FormatRFC3339Nano();
}

}  // namespace

nlohmann::ordered_json ToJSON(const JobInfo& job) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = job.ID;
  out["name"] = job.Name;
  out["project"] = job.Project;
  out["pipeline"] = job.Pipeline;
  out["image"] = job.Image;
  out["status"] = job.Status;
  out["started_at"] = localText(job.Started);
  out["finished_at"] = localText(job.Finished);
  if (!job.URL.empty()) out["url"] = job.URL;
  if (!job.Reason.empty()) out["reason"] = job.Reason;
  return out;
}

nlohmann::ordered_json ToJSON(const std::optional<std::vector<JobInfo>>& jobs) {
  if (!jobs) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& j : *jobs) out.push_back(ToJSON(j));
  return out;
}

Tracker::Tracker(std::function<base::Time()> now) : now_(std::move(now)) {
  // The default argument arrives here as an empty function, and calling one would throw.
  if (!now_) now_ = [] { return base::Time::Now(); };
}

void Tracker::Start(JobInfo job) {
  base::MutexLock lock(mu_);
  base::Time now = now_();
  if (job.Started.IsZero()) job.Started = now;
  job.Status = "running";
  // Jobs without an image leave no entry, so StaleImages cannot return an empty name.
  if (!job.Image.empty()) images_[job.Image] = now;
  active_[job.ID] = std::move(job);
}

std::string FailureReason(std::string_view message) {
  // Fixed prefixes of the job's failure message: do not reword.
  if (message.starts_with("job_execution_timeout: ")) return "timeout";
  if (message.starts_with("runner_system_failure: ")) return "system";
  return "";
}

void Tracker::Finish(int64_t id, const std::string& status, std::string_view message) {
  base::MutexLock lock(mu_);
  auto it = active_.find(id);
  if (it == active_.end()) return;
  JobInfo job = std::move(it->second);
  active_.erase(it);
  job.Status = status;
  job.Reason = FailureReason(message);
  job.Finished = now_();
  // The reason is tested before the status, so a cancelled job with the system prefix still
  // counts. System, system, canceled, system gives a streak of 3; with a success in place of the
  // cancel it gives 1.
  if (job.Reason == "system") {
    ++system_streak_;
    last_system_failure_ = std::string(message);
  } else if (status != "canceled") {
    system_streak_ = 0;
  }
  if (!recent_) recent_.emplace();
  recent_->insert(recent_->begin(), std::move(job));
  // With 25 jobs held, the insert makes 26 and this drops the last, which finished first.
  if (recent_->size() > kRecentLimit) recent_->resize(kRecentLimit);
}

std::vector<JobInfo> Tracker::Active() const {
  std::vector<JobInfo> out;
  {
    base::MutexLock lock(mu_);
    for (const auto& [id, job] : active_) out.push_back(job);
  }
  // Sorts the copy after the lock is released; jobs with equal starts stay in ID order, as the map
  // gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const JobInfo& a, const JobInfo& b) { return earlier(a.Started, b.Started); });
  return out;
}

std::optional<std::vector<JobInfo>> Tracker::Recent() const {
  base::MutexLock lock(mu_);
  return recent_;
}

bool Tracker::SafeToUpgrade() const {
  base::MutexLock lock(mu_);
  return active_.empty() && requests_.empty();
}

std::vector<std::string> Tracker::StaleImages(size_t keep) {
  base::MutexLock lock(mu_);
  std::set<std::string> in_use;
  for (const auto& [id, job] : active_) in_use.insert(job.Image);
  std::vector<std::pair<std::string, base::Time>> by_use(images_.begin(), images_.end());
  std::stable_sort(by_use.begin(), by_use.end(),
                   [](const auto& a, const auto& b) { return earlier(b.second, a.second); });
  std::vector<std::string> stale;
  // Positions count images in use too: with keep 2 and A, B, C, D newest first, C running, only D
  // is returned and C stays recorded.
  for (size_t pos = keep; pos < by_use.size(); ++pos) {
    const std::string& image = by_use[pos].first;
    if (in_use.count(image)) continue;
    stale.push_back(image);
    images_.erase(image);
  }
  return stale;
}

}  // namespace vantrel::runnercfg
