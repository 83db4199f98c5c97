#include "runner/imagebuild/presetbuild_lock.h"

#include <map>
#include <memory>

#include "base/mutex.h"

namespace vantrel::runner::imagebuild {

struct RefLock::Slot {
  base::Mutex mu;
  base::CondVar cv;
  bool held GUARDED_BY(mu) = false;
};

namespace {

struct Registry {
  base::Mutex mu;
  std::map<std::string, std::unique_ptr<RefLock::Slot>, std::less<>> slots GUARDED_BY(mu);
};

// Never destroyed: a lock may still be held by a thread while the process
// ends, and entries are never removed.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

RefLock::Slot& slotFor(const std::string& ref) {
  Registry& r = registry();
  base::MutexLock guard(r.mu);
  auto& slot = r.slots[ref];
  if (!slot) slot = std::make_unique<RefLock::Slot>();
  return *slot;
}

}  // namespace

base::Result<RefLock> lockRef(const base::Context& ctx, const std::string& ref) {
  RefLock::Slot& slot = slotFor(ref);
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
