#include "runner/claims.h"

#include <set>
#include <utility>

#include "base/format.h"
#include "base/mutex.h"
#include "runner/services_args.h"

namespace vantrel::runner {

namespace {

struct Registry {
  base::Mutex mu;
  std::set<std::string, std::less<>> held GUARDED_BY(mu);  // describe() of each claimed object
};

// Never destroyed: a claim may still be held while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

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

std::string nameSuffix(const std::string& runner_id) { return "-" + runner_id.substr(0, 8); }

base::Result<NameClaim> claimNames(const std::vector<JobObject>& objects, const std::string& runner_id) {
  Registry& r = registry();
  base::MutexLock lock(r.mu);
  std::vector<std::string> keys;
  for (const auto& object : objects) {
    std::string shown = describe(object);
    // A NUL cannot occur in a runner id or a Docker name: the key cannot
    // be confused with another's.
    std::string key = object.kind == ObjectKind::kWorkspace ? shown : runner_id + '\0' + shown;
    if (r.held.count(key) != 0) {
      // Fixed prefix: runner failures are told apart by it; do not reword.
      return base::Errorf("runner_system_failure: %s is in use by another job of this runner", shown);
    }
    keys.push_back(std::move(key));
  }
  for (const auto& key : keys) r.held.insert(key);
  return NameClaim(std::move(keys));
}

NameClaim::NameClaim(NameClaim&& other) noexcept : keys_(std::exchange(other.keys_, {})) {}

NameClaim& NameClaim::operator=(NameClaim&& other) noexcept {
  if (this != &other) {
    Release();
    keys_ = std::exchange(other.keys_, {});
  }
  return *this;
}

NameClaim::~NameClaim() { Release(); }

void NameClaim::Release() {
  if (keys_.empty()) return;
  Registry& r = registry();
  base::MutexLock lock(r.mu);
  for (const auto& key : keys_) r.held.erase(key);
  keys_.clear();
}

}  // namespace vantrel::runner
