#pragma once

// The jobs this runner is working on right now, by job number: running in
// a slot, or being reported after a restart. A second delivery of a job
// that is in the set is not started.
//
// Thread-safe.

#include <cstdint>
#include <set>

#include "base/mutex.h"

namespace vantrel::service {

class JobSet {
 public:
  // Adds `id`; false when it is in the set already.
  bool Claim(int64_t id) {
    base::MutexLock lock(mu_);
    return ids_.insert(id).second;
  }
  void Release(int64_t id) {
    base::MutexLock lock(mu_);
    ids_.erase(id);
  }
  bool Contains(int64_t id) const {
    base::MutexLock lock(mu_);
    return ids_.count(id) > 0;
  }

 private:
  mutable base::Mutex mu_;
  std::set<int64_t> ids_ GUARDED_BY(mu_);
};

}  // namespace vantrel::service
