#pragma once

// The in-memory record of what the runner is doing: jobs running now, the
// last finished jobs, and when each job image was last used. One per
// process; nothing is stored on disk.
//
// Thread-safe: every operation holds the tracker's one mutex for its whole
// run and never calls out while holding it. Lists handed out are copies.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/time.h"

namespace vantrel::runnercfg {

struct JobInfo {
  int64_t ID = 0;
  std::string Name;
  std::string Project;
  int64_t Pipeline = 0;
  std::string Image;   // as the job names it, before resolution
  std::string Status;  // "running", then the final status
  base::Time Started;
  base::Time Finished;  // zero while running
  std::string URL;
  // Why a failed job failed, when the runner knows: "timeout" (its time
  // limit ran out) or "system" (the runner host failed it); else empty.
  std::string Reason;
};

// The Reason for a job's failure message: its "job_execution_timeout: " or
// "runner_system_failure: " prefix, else empty.
std::string FailureReason(std::string_view message);

// {"id", "name", "project", "pipeline", "image", "status", "started_at",
// "finished_at", "url" (left out when empty), "reason" (left out when
// empty)}, times in local RFC 3339.
nlohmann::ordered_json ToJSON(const JobInfo& job);
// A list of jobs; nullopt encodes as null.
nlohmann::ordered_json ToJSON(const std::optional<std::vector<JobInfo>>& jobs);

// Why the worker slots ask for no jobs for now: jobs kept failing for a
// reason of the runner's own host (its data directory, its spool, its
// Docker client), and every job taken meanwhile would fail the same way.
struct RequestHold {
  int failures = 0;  // runner-side failures in a row when the hold began
  base::Time until;  // local time; the slots ask again from then on
  std::string why;   // the last such failure's message
};

class Tracker {
 public:
  static constexpr size_t kRecentLimit = 25;

  // `now` supplies the current time (local); the system clock by default.
  explicit Tracker(std::function<base::Time()> now = nullptr);

  // Records a job as running (replacing one with the same ID) and its image
  // as used now. A zero Started becomes now.
  void Start(JobInfo job);
  // Moves an active job to the front of the recent list with `status` and
  // the FailureReason of `message`; does nothing for an ID that is not
  // active. A "system" failure adds to SystemFailuresInARow; a success or
  // a failure of the job's own starts it over (a cancel leaves it).
  void Finish(int64_t id, const std::string& status, std::string_view message = {});

  // The running jobs, earliest start first; empty when none.
  std::vector<JobInfo> Active() const;
  // The finished jobs, newest first; nullopt before the first one finished.
  std::optional<std::vector<JobInfo>> Recent() const;
  // True when no job runs and no job request is open: a request the forge
  // holds open (up to a minute) may still be answered with a job.
  bool SafeToUpgrade() const;

  // Job requests. A worker slot registers its request before it goes out,
  // with the function that ends it early, and closes it when the request
  // has failed, brought no job, or brought a job that has since ended. An
  // open request keeps SafeToUpgrade false.
  uint64_t OpenRequest(base::CancelFunc end);
  // The request brought a job: it is no longer ended by EndRequests and
  // no longer waited for by WaitRequestsEnded (the job counts instead);
  // it still keeps SafeToUpgrade false until closed.
  void RequestAnswered(uint64_t id);
  void CloseRequest(uint64_t id);
  // Runner-side failures ("runner_system_failure: ") of the jobs that
  // ended last, in a row.
  int SystemFailuresInARow() const;
  // Holds job requests for `span` from now, naming the failures so far;
  // false (and nothing changes) while a hold is on already.
  bool HoldRequests(std::chrono::seconds span);
  // The hold that is on now, if any.
  std::optional<RequestHold> RequestsHeld() const;

  // Ends every open request not yet answered (the runner was paused).
  // Each stays open until its slot closes it.
  void EndRequests();
  // Waits until no request is open that has not been answered, or until
  // `ctx` is done; true when none is open.
  bool WaitRequestsEnded(const base::Context& ctx);

  // Images to remove: all but the `keep` most recently used, never one a
  // running job uses. Returned images are forgotten, more recent first.
  std::vector<std::string> StaleImages(size_t keep);

 private:
  bool unansweredRequest() const REQUIRES(mu_);

  std::function<base::Time()> now_;
  mutable base::Mutex mu_;
  std::map<int64_t, JobInfo> active_ GUARDED_BY(mu_);
  std::optional<std::vector<JobInfo>> recent_ GUARDED_BY(mu_);
  std::map<std::string, base::Time> images_ GUARDED_BY(mu_);
  struct RequestEntry {
    base::CancelFunc end;
    bool answered = false;
  };
  uint64_t next_request_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, RequestEntry> requests_ GUARDED_BY(mu_);
  base::CondVar requests_changed_;
  int system_streak_ GUARDED_BY(mu_) = 0;
  std::string last_system_failure_ GUARDED_BY(mu_);
  std::optional<RequestHold> hold_ GUARDED_BY(mu_);
};

}  // namespace vantrel::runnercfg
