#include "runner/presetbuild_lock.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace vantrel::runner {

struct RefLock::Slot {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;  // guarded by mu
};

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<RefLock::Slot>, std::less<>> slots;  // guarded by mu
};

// Never destroyed: a lock may still be held by a thread while the process
// ends, and entries are never removed.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

RefLock::Slot& slotFor(const std::string& ref) {
  Registry& r = registry();
  std::lock_guard guard(r.mu);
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
    std::lock_guard guard(slot.mu);
    slot.cv.notify_all();
  });
  std::unique_lock lock(slot.mu);
  slot.cv.wait(lock, [&] { return !slot.held || ctx.Done(); });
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
    std::lock_guard guard(slot_->mu);
    slot_->held = false;
  }
  // Every waiter is woken: a waiter whose context is done leaves without
  // the lock and must not swallow the wake-up meant for another.
  slot_->cv.notify_all();
  slot_ = nullptr;
}

}  // namespace vantrel::runner
