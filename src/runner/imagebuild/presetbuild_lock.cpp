#include "runner/imagebuild/presetbuild_lock.h"

namespace vantrel::runner::imagebuild {

struct RefLock::Slot {
  base::Mutex mu;
  base::CondVar cv;
  bool held GUARDED_BY(mu) = false;
};

RefLocks::RefLocks() = default;
RefLocks::~RefLocks() = default;

RefLock::Slot& RefLocks::slotFor(const std::string& ref) {
  base::MutexLock guard(mu_);
  auto& slot = slots_[ref];
  if (!slot) slot = std::make_unique<RefLock::Slot>();
  return *slot;
}

base::Result<RefLock> lockRef(const base::Context& ctx, RefLocks& locks, const std::string& ref) {
  RefLock::Slot& slot = locks.slotFor(ref);
  if (ctx.Done()) return ctx.Err();
  // Wakes this waiter when the context is done. Declared before `lock` so
  // that the mutex is released before the registration is undone (the
  // callback takes the mutex).
  base::Registration wake = ctx.OnDone([&slot] {
    base::MutexLock guard(slot.mu);
    slot.cv.notify_all();
  });
  base::MutexLock lock(slot.mu);
  while (slot.held && !ctx.Done()) slot.cv.wait(lock);
  if (ctx.Done()) return ctx.Err();
  slot.held = true;
  return RefLock(&slot);
}

RefLock::RefLock(RefLock&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }

RefLock& RefLock::operator=(RefLock&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    other.slot_ = nullptr;
  }
  return *this;
}

RefLock::~RefLock() { Release(); }

void RefLock::Release() {
  if (slot_ == nullptr) return;
  {
    base::MutexLock guard(slot_->mu);
    slot_->held = false;
  }
  // Every waiter is woken: a waiter whose context is done leaves without
  // the lock and must not swallow the wake-up meant for another.
  slot_->cv.notify_all();
  slot_ = nullptr;
}

}  // namespace vantrel::runner::imagebuild
