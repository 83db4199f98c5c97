/*
 * Derives the names of a job's workspace, network and containers from its ID and reserves them in
 * a set shared by the jobs of the process. claimNames turns the objects from jobObjects into keys
 * and enters them under the registry's lock. The NameClaim it returns carries those keys and takes
 * the same lock again to erase them, at the latest in its destructor.
 */
#include "runner/claims.h"

#include <set>
#include <utility>

#include "base/format.h"
#include "runner/services_args.h"

namespace vantrel::runner {

std::string describe(const JobObject& object) {
  switch (object.kind) {
    case ObjectKind::kWorkspace:
      return "workspace " + object.name;
    case ObjectKind::kContainer:
      return "container " + object.name;
    case ObjectKind::kNetwork:
      return "network " + object.name;
  }
  return object.name;
}

std::vector<JobObject> jobObjects(const Job& job, const std::string& workspace) {
  std::vector<JobObject> out = {{ObjectKind::kWorkspace, workspace}};
  // objects() returns its vector by value, so the loop keeps it alive although the JobNames it
  // came from is already gone.
  for (auto& object : jobNames(job).objects()) out.push_back(std::move(object));
  return out;
}

std::vector<JobObject> JobNames::objects() const {
  std::vector<JobObject> out;
  if (!network.empty()) out.push_back({ObjectKind::kNetwork, network});
  for (const auto& service : services) out.push_back({ObjectKind::kContainer, service});
  out.push_back({ObjectKind::kContainer, container});
  return out;
}

JobNames jobNames(const Job& job, const std::string& suffix) {
  JobNames names;
  names.suffix = suffix;
  names.container = base::Format("vantrel-job-%d", job.ID) + suffix;
  if (!job.Services.empty()) {
    names.network = serviceNetworkName(job.ID) + suffix;
    for (size_t i = 0; i < job.Services.size(); ++i)
      names.services.push_back(serviceContainerName(job.ID, i) + suffix);
  }
  return names;
}

// An id shorter than 8 characters is used whole; "0123456789" gives "-01234567".
std::string nameSuffix(const std::string& runner_id) { return "-" + runner_id.substr(0, 8); }

base::Result<NameClaim> claimNames(Claims& claims, const std::vector<JobObject>& objects,
                                   const std::string& runner_id) {
  // Held across the check and the insertion, so two jobs cannot both find a name free.
  base::MutexLock lock(claims.mu_);
  std::vector<std::string> keys;
  for (const auto& object : objects) {
    std::string shown = describe(object);
    // A NUL cannot occur in a runner id or a Docker name: the key cannot
    // be confused with another's.
    std::string key = object.kind == ObjectKind::kWorkspace ? shown : runner_id + '\0' + shown;
    if (claims.held_.count(key) != 0) {
      // Fixed prefix: runner failures are told apart by it; do not reword.
      return base::Errorf("runner_system_failure: %s is in use by another job of this runner", shown);
    }
    keys.push_back(std::move(key));
  }
  // Inserted only once every key has passed, so a clash leaves held_ untouched. A name listed
  // twice in `objects` is no clash: the set keeps it once.
  for (const auto& key : keys) claims.held_.insert(key);
  // The temporary claim dies with mu_ still locked; moving from it cleared its owner, so its
  // Release returns before locking.
  return NameClaim(&claims, std::move(keys));
}

NameClaim::NameClaim(NameClaim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), keys_(std::exchange(other.keys_, {})) {}

NameClaim& NameClaim::operator=(NameClaim&& other) noexcept {
  if (this != &other) {
    // Names held so far are freed first; overwriting keys_ would leave them claimed for good.
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    keys_ = std::exchange(other.keys_, {});
  }
  return *this;
}

NameClaim::~NameClaim() { Release(); }

void NameClaim::Release() {
  if (owner_ == nullptr) return;
  {
    base::MutexLock lock(owner_->mu_);
    for (const auto& key : keys_) owner_->held_.erase(key);
  }
  owner_ = nullptr;
  keys_.clear();
}

}  // namespace vantrel::runner
