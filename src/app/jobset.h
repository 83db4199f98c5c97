#pragma once

// The jobs this runner is working on right now, by job number: running in
// a slot, or being reported after a restart. A second delivery of a job
// that is in the set is not started.
//
// Thread-safe.

#include <cstdint>
#include <mutex>
#include <set>

namespace vantrel::app {

class jobSet {
 public:
  // Adds `id`; false when it is in the set already.
  bool claim(int64_t id) {
    std::lock_guard lock(mu_);
    return ids_.insert(id).second;
  }
  void release(int64_t id) {
    std::lock_guard lock(mu_);
    ids_.erase(id);
  }
  bool contains(int64_t id) const {
    std::lock_guard lock(mu_);
    return ids_.count(id) > 0;
  }

 private:
  mutable std::mutex mu_;
  std::set<int64_t> ids_;  // guarded by mu_
};

}  // namespace vantrel::app
