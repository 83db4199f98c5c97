/*
 * Exercises lockRef and RefLock across threads: one holder at a time per reference, no waiting
 * between references, hand-over on release, and waits that end with their context. Each test has
 * its own RefLocks, so no test can block another. A lock goes back through Release or when its
 * holder leaves scope, and the tests use both ways.
 */
#include "runner/imagebuild/presetbuild_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantrel::runner::imagebuild {
namespace {

using namespace std::chrono_literals;

TEST(LockRefTest, OneHolderPerReference) {
  RefLocks locks;
  const std::string ref = "vantrel-test-lock/exclusive:1";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto lock = lockRef(base::Context::Background(), locks, ref);
        ASSERT_TRUE(lock.ok()) << lock.error().Message();
        // fetch_add returns the count from before the addition, so anything but 0 means another
        // thread is between here and the fetch_sub. The yield gives such a thread its chance.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        entered.fetch_add(1);
        // Has to come before the lock goes at the end of the round; the next holder could
        // otherwise still see 1 and count a false overlap.
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(entered.load(), 6 * 40);
}

TEST(LockRefTest, OtherReferencesDoNotWait) {
  RefLocks locks;
  auto held = lockRef(base::Context::Background(), locks, "vantrel-test-lock/a:1");
  ASSERT_TRUE(held.ok());
  base::Error other;
  std::thread t([&] {
    // A lock shared between references would keep this waiting until the
    // deadline instead.
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 60s);
    auto lock = lockRef(ctx, locks, "vantrel-test-lock/b:1");
    other = lock.error();
    cancel();
  });
  t.join();
  EXPECT_TRUE(other.ok()) << other.Message();
}

TEST(LockRefTest, WaiterGetsTheLockOnRelease) {
  RefLocks locks;
  auto held = lockRef(base::Context::Background(), locks, "vantrel-test-lock/handover:1");
  ASSERT_TRUE(held.ok());
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    auto lock = lockRef(base::Context::Background(), locks, "vantrel-test-lock/handover:1");
    acquired = lock.ok();
  });
  // Holds whether or not the thread has reached lockRef yet; it fails only if the lock was given
  // out twice.
  EXPECT_FALSE(acquired.load());
  // Has to precede the join: the waiter's context has no deadline, so joining first would hang.
  held->Release();
  t.join();
  EXPECT_TRUE(acquired.load());
}

TEST(LockRefTest, CancelledWaiterLeavesWithoutTheLock) {
  RefLocks locks;
  const std::string ref = "vantrel-test-lock/cancel:1";
  auto held = lockRef(base::Context::Background(), locks, ref);
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Error waited;
  std::thread t([&, c = ctx] { waited = lockRef(c, locks, ref).error(); });
  // May come before the wait or during it; both have to end in Canceled.
  cancel();
  t.join();
  EXPECT_TRUE(waited.Is(base::Canceled())) << waited.Message();

  // A context that is done already never gets the lock, even a free one.
  held->Release();
  EXPECT_TRUE(lockRef(ctx, locks, ref).error().Is(base::Canceled()));
  // The cancelled waiters left nothing held behind.
  auto [fresh, stop] = base::Context::WithTimeout(base::Context::Background(), 60s);
  auto again = lockRef(fresh, locks, ref);
  EXPECT_TRUE(again.ok()) << again.error().Message();
  stop();
}

// True when another caller cannot take the lock of `ref` in `locks`
// within a short while (it is held).
bool heldElsewhere(RefLocks& locks, const std::string& ref) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 100ms);
  auto lock = lockRef(ctx, locks, ref);
  cancel();
  // If the lock was free, it was taken here and goes back on return, so asking leaves it as it
  // was.
  return lock.error().Is(base::DeadlineExceeded());
}

TEST(LockRefTest, MovedLockIsHeldByItsNewOwnerAndReleasedOnce) {
  RefLocks locks;
  const std::string ref = "vantrel-test-lock/move:1";
  {
    auto first = lockRef(base::Context::Background(), locks, ref);
    ASSERT_TRUE(first.ok());
    RefLock moved = std::move(*first);
    first->Release();  // the moved-from object holds nothing
    EXPECT_TRUE(heldElsewhere(locks, ref));
  }
  EXPECT_FALSE(heldElsewhere(locks, ref));
}

}  // namespace
}  // namespace vantrel::runner::imagebuild
