#pragma once

// Build-cache folders in use. A job that restores or saves its cache holds
// a lease on its cache folder while it copies; the pruning after a job
// (pruneDir) skips a folder while any lease lies on it or below it, so a
// cache is never removed under a job that is copying it.
//
// Thread-safe. `run` makes one registry that every job and clean-up of the
// service shares; tests make their own.

#include <functional>
#include <map>
#include <string>

#include "base/mutex.h"

namespace vantrel::runner::cache {

class CacheLeases {
 public:
  // Ends its lease when destroyed (or on Release()). Move-only.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }
    void Release();

   private:
    friend class CacheLeases;
    Lease(CacheLeases* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    CacheLeases* owner_ = nullptr;
    std::string key_;
  };

  // Marks `dir` as in use until the lease ends; leases on one folder add
  // up. Waits only for the registry's lock, which is never held longer
  // than a rename (RemoveUnlessInUse).
  Lease Take(const std::string& dir);

  // True while a lease lies on `dir`, on a folder below it, or on one
  // above it. Paths are compared after lexical cleaning.
  bool InUse(const std::string& dir) const;

  // Calls `detach` (which must be quick: a rename that takes the folder
  // out of the way) unless `dir` is in use, with the registry locked, so
  // that no lease on `dir` can begin while it runs: a job that asks for
  // its cache afterwards finds the folder gone and starts cold. Returns
  // false when `dir` is in use (without calling `detach`), else what
  // `detach` returns.
  bool DetachUnlessInUse(const std::string& dir, const std::function<bool()>& detach);

 private:
  void release(const std::string& key);
  bool inUseLocked(const std::string& key) const REQUIRES(mu_);

  mutable base::Mutex mu_;
  std::map<std::string, int> held_ GUARDED_BY(mu_);  // cleaned path -> number of leases
};

}  // namespace vantrel::runner::cache
