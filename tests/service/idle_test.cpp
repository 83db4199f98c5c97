#include "service/idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "testutil/fake_clock.h"

namespace vantrel::service {
namespace {

using std::chrono::seconds;
using testutil::FakeClock;

// The settings as the slots read them, with a count of the reads.
class State {
 public:
  explicit State(IdleState s) : s_(s) {}
  IdleState Read() {
    base::MutexLock lock(mu_);
    ++reads_;
    return s_;
  }
  // A slot's own read before it waits, not counted.
  IdleState Peek() {
    base::MutexLock lock(mu_);
    return s_;
  }
  void Set(IdleState s) {
    base::MutexLock lock(mu_);
    s_ = s;
  }
  int Reads() {
    base::MutexLock lock(mu_);
    return reads_;
  }

 private:
  base::Mutex mu_;
  IdleState s_ GUARDED_BY(mu_);
  int reads_ GUARDED_BY(mu_) = 0;
};

class IdleSlotsTest : public testing::Test {
 protected:
  // Starts a slot that stays idle, as a worker slot does, while the
  // runner is paused.
  void startSlot() {
    threads_.emplace_back([this, seed = threads_.size(), ctx = shutdown_] {
      base::Jitter jitter(seed);
      for (IdleState st = state_.Peek(); st.paused && !ctx.Done(); st = state_.Peek())
        idle_.Wait(
            ctx, clock_, jitter, seconds(2), [this] { return state_.Read(); }, st);
      ++returned_;
    });
  }
  // Starts a slot that waits once in idle_, having read `seen`.
  void start(IdleState seen) {
    threads_.emplace_back([this, seen, seed = threads_.size(), ctx = shutdown_] {
      base::Jitter jitter(seed);
      idle_.Wait(
          ctx, clock_, jitter, seconds(2), [this] { return state_.Read(); }, seen);
      ++returned_;
    });
  }
  void joinAll() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  void TearDown() override {
    stop_();
    joinAll();
  }

  const IdleState paused_{.paused = true, .concurrency = 4};
  State state_{paused_};
  IdleSlots idle_;
  FakeClock clock_;
  std::pair<base::Context, base::CancelFunc> cancel_ = base::Context::WithCancel(base::Context::Background());
  base::Context& shutdown_ = cancel_.first;
  base::CancelFunc& stop_ = cancel_.second;
  std::vector<std::thread> threads_;
  std::atomic<int> returned_{0};
};

// Eight idle slots: one looks at the settings on the clock, the others
// wait without a timer; a change wakes them all.
TEST_F(IdleSlotsTest, OneSlotLooksForAllAndAChangeWakesEveryOne) {
  for (int i = 0; i < 8; ++i) startSlot();
  ASSERT_TRUE(idle_.AwaitWaiting(8, seconds(60)));
  for (size_t look = 1; look <= 5; ++look) {
    auto sleep = clock_.WaitSleep(look);
    ASSERT_TRUE(sleep);
    EXPECT_GE(sleep->Length(), std::chrono::milliseconds(400));
    EXPECT_LE(sleep->Length(), std::chrono::milliseconds(3600));
    clock_.AdvanceTo(sleep->until);
  }
  // The sixth sleep began: the fifth look is over and found no change.
  auto sixth = clock_.WaitSleep(6);
  ASSERT_TRUE(sixth);
  EXPECT_EQ(state_.Reads(), 5);
  EXPECT_EQ(returned_, 0);
  EXPECT_EQ(clock_.Sleeps().size(), 6u) << "only the watcher sleeps on the clock";

  state_.Set(IdleState{.paused = false, .concurrency = 4});
  clock_.AdvanceTo(sixth->until);
  joinAll();
  EXPECT_EQ(returned_, 8);
  EXPECT_EQ(state_.Reads(), 6);
}

TEST_F(IdleSlotsTest, ShutdownWakesTheWatcherAndTheOthers) {
  for (int i = 0; i < 4; ++i) startSlot();
  ASSERT_TRUE(idle_.AwaitWaiting(4, seconds(60)));
  ASSERT_TRUE(clock_.WaitSleep(1));
  stop_();
  joinAll();
  EXPECT_EQ(returned_, 4);
  EXPECT_EQ(state_.Reads(), 0);
}

// A slot that read another state than the watcher did (the settings
// changed between the two reads) cannot rely on the watcher to report the
// way back: it returns after the watcher's next look, not at once (which
// would spin) and not never.
TEST_F(IdleSlotsTest, ASlotThatSawAnotherStateReturnsAfterTheNextLook) {
  start(paused_);
  auto first = clock_.WaitSleep(1);
  ASSERT_TRUE(first);
  start(IdleState{.paused = true, .concurrency = 9});
  ASSERT_TRUE(idle_.AwaitWaiting(2, seconds(60)));
  EXPECT_EQ(returned_, 0);
  clock_.AdvanceTo(first->until);
  ASSERT_TRUE(clock_.WaitSleep(2));  // the watcher found no change of its own and looks on
  threads_.back().join();
  threads_.pop_back();
  EXPECT_EQ(returned_, 1);
  EXPECT_EQ(state_.Reads(), 1);
}

}  // namespace
}  // namespace vantrel::service
