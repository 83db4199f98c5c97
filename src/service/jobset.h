#pragma once

// The jobs this runner is working on right now, by job number: running in
// a slot, being reported or taken up again after a restart. A second
// delivery of a job that is in the set is not started. Beside them, when
// they are to be left running for the next start: a restart that keeps
// jobs (Leave()).
//
// Thread-safe.

#include <cstdint>
#include <set>

#include "base/context.h"
#include "base/mutex.h"

namespace vantrel::service {

class JobSet {
 public:
  // `leave` is done once the running jobs' containers are to be left
  // running for the next start, and the slots take no more jobs.
  explicit JobSet(base::Context leave = base::Context::Background()) : leave_(std::move(leave)) {}

  const base::Context& Leave() const { return leave_; }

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
  const base::Context leave_;
  mutable base::Mutex mu_;
  std::set<int64_t> ids_ GUARDED_BY(mu_);
};

}  // namespace vantrel::service
