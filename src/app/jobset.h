#pragma once

// The jobs this runner is working on right now, by job number: running in
// a slot, or being reported after a restart. A second delivery of a job
// that is in the set is not started.
//
// Thread-safe.

#include <cstdint>
#include <set>

#include "base/mutex.h"

namespace vantrel::app {

class jobSet {
 public:
  // Adds `id`; false when it is in the set already.
  bool claim(int64_t id) {
    base::MutexLock lock(mu_);
    return ids_.insert(id).second;
  }
  void release(int64_t id) {
    base::MutexLock lock(mu_);
    ids_.erase(id);
  }
  bool contains(int64_t id) const {
    base::MutexLock lock(mu_);
    return ids_.count(id) > 0;
  }

 private:
  mutable base::Mutex mu_;
  std::set<int64_t> ids_ GUARDED_BY(mu_);
};

}  // namespace vantrel::app
