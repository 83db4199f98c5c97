#pragma once

// The objects a running job of this process uses: its workspace, its job
// container, and with services its network and service containers. Their
// names follow from the job's ID, so two jobs with the same ID (the same
// job delivered twice, or a forge handing out an ID again) would share
// them and the second would remove what the first runs in. A job claims
// its names before it touches any of them; a clash fails the second job
// and leaves the first alone.
//
// Thread-safe. The claims live in a Claims registry that `run` makes and
// every job of the service shares (runner::Shared); tests make their own.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "runner/remote.h"

namespace vantrel::runner {

enum class ObjectKind { kWorkspace, kContainer, kNetwork };

struct JobObject {
  ObjectKind kind;
  std::string name;  // a Docker name, or the workspace's path
};

// "container vantrel-job-42", "network vantrel-42", "workspace /data/work/42".
std::string describe(const JobObject& object);

// Everything job `job` run in `workspace` uses: the workspace; with
// services the network "vantrel-<ID>" and the service containers
// "vantrel-svc-<ID>-<i>"; the job container "vantrel-job-<ID>". These are
// the plain names: a claim on them covers the job's suffixed names too
// (see JobNames), which follow from the same ID and the runner's id.
std::vector<JobObject> jobObjects(const Job& job, const std::string& workspace);

// The Docker names of one job. On a daemon shared with other runners, the
// plain names of a job may be held by another runner's object (two forges
// both hand out job 42); the job then uses all of them with one suffix
// behind, so that its network and services stay one consistent set.
struct JobNames {
  std::string container;              // the job container
  std::string network;                // empty without services
  std::vector<std::string> services;  // service containers, in list order
  std::string suffix;                 // "" for the plain names

  // The network (when there is one), the service containers and the job
  // container, in that order.
  std::vector<JobObject> objects() const;
};

// The names of `job` with `suffix` behind each ("" keeps them plain).
JobNames jobNames(const Job& job, const std::string& suffix = "");

// "-" and the first 8 characters of `runner_id`: the suffix a runner puts
// behind names that others hold.
std::string nameSuffix(const std::string& runner_id);

class NameClaim;

// The names the running jobs of one service hold. Must outlive every
// NameClaim made from it.
class Claims {
 public:
  Claims() = default;
  Claims(const Claims&) = delete;
  Claims& operator=(const Claims&) = delete;

 private:
  friend class NameClaim;
  friend base::Result<NameClaim> claimNames(Claims& claims, const std::vector<JobObject>& objects,
                                            const std::string& runner_id);
  base::Mutex mu_;
  std::set<std::string, std::less<>> held_ GUARDED_BY(mu_);  // describe() of each claimed object
};

// Holds claimed names and frees them when destroyed. Movable, not copyable.
class [[nodiscard]] NameClaim {
 public:
  NameClaim() = default;
  NameClaim(NameClaim&& other) noexcept;
  NameClaim& operator=(NameClaim&& other) noexcept;
  NameClaim(const NameClaim&) = delete;
  NameClaim& operator=(const NameClaim&) = delete;
  ~NameClaim();

  // Frees the names now; a second call does nothing.
  void Release();

 private:
  friend base::Result<NameClaim> claimNames(Claims& claims, const std::vector<JobObject>& objects,
                                            const std::string& runner_id);
  NameClaim(Claims* owner, std::vector<std::string> keys) : owner_(owner), keys_(std::move(keys)) {}
  Claims* owner_ = nullptr;
  std::vector<std::string> keys_;
};

// Claims every object of `objects` for runner `runner_id` in `claims` at
// once, or none of them. Fails, claiming nothing, with "runner_system_failure: <kind>
// <name> is in use by another job of this runner" for the first object
// another claim holds. Never waits. Containers and networks are claimed
// per runner id (a process running two runners keeps their Docker names
// apart the way two processes do, see owned.h); a workspace path is one
// for the whole registry.
base::Result<NameClaim> claimNames(Claims& claims, const std::vector<JobObject>& objects,
                                   const std::string& runner_id = "");

}  // namespace vantrel::runner
