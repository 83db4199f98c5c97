#pragma once

// Build locks of preset images: one lock per preset image reference, in a
// RefLocks that `run` makes and every job shares, so that the
// check-and-build of one reference runs once at a time while different
// references build in parallel. The map of locks only grows, by one entry
// per distinct reference ever locked.
//
// Thread-safe. The map's own mutex is never held while a caller waits for
// a reference.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace vantrel::runner::imagebuild {

class RefLocks;

// Holds the build lock of one reference and frees it when destroyed (or
// on Release). Movable, not copyable.
class [[nodiscard]] RefLock {
 public:
  struct Slot;  // one reference's lock state; lives as long as its RefLocks

  RefLock() = default;
  RefLock(RefLock&& other) noexcept;
  RefLock& operator=(RefLock&& other) noexcept;
  RefLock(const RefLock&) = delete;
  RefLock& operator=(const RefLock&) = delete;
  ~RefLock();

  // Frees the lock now; a second call does nothing.
  void Release();

 private:
  friend base::Result<RefLock> lockRef(const base::Context& ctx, RefLocks& locks, const std::string& ref);
  explicit RefLock(Slot* slot) : slot_(slot) {}
  Slot* slot_ = nullptr;
};

// The build locks of one service's preset builds. Must outlive every
// RefLock taken from it.
class RefLocks {
 public:
  RefLocks();
  ~RefLocks();
  RefLocks(const RefLocks&) = delete;
  RefLocks& operator=(const RefLocks&) = delete;

 private:
  friend base::Result<RefLock> lockRef(const base::Context& ctx, RefLocks& locks, const std::string& ref);
  RefLock::Slot& slotFor(const std::string& ref);
  base::Mutex mu_;
  std::map<std::string, std::unique_ptr<RefLock::Slot>, std::less<>> slots_ GUARDED_BY(mu_);
};

// Blocks until the build lock of `ref` in `locks` is free and takes it. Fails with
// ctx.Err() when `ctx` is done before the lock is had (also when it is done
// already); the lock is not taken then.
base::Result<RefLock> lockRef(const base::Context& ctx, RefLocks& locks, const std::string& ref);

}  // namespace vantrel::runner::imagebuild
