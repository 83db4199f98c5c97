/*
 * Exercises contexts as a tree of handles whose end, by cancel or by deadline, travels from parent
 * to child. Tests build contexts with the factory functions, which mostly return a handle paired
 * with its cancel function, end one of them, and then read Done, Err and Deadline on it and its
 * relatives. Blocking sleeps and OnDone callbacks are driven from helper threads, and those
 * threads are joined before the locals they refer to go away. Elapsed times are checked against
 * wide bounds, so a slow machine does not fail a test. The later tests compare internal counters
 * with a baseline and race cancels against registrations and timers.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context_debug.h"

namespace vantrel::base {
namespace {

using namespace std::chrono_literals;

// Generous bound for "promptly": far below the 60 s a broken wait would take.
constexpr auto kPromptly = 5s;

// A one-shot flag another thread can wait on with a bound.
class Latch {
 public:
  // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
  // notification before it goes to sleep.
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // Returns the flag's value, not whether a wait took place: true at once if Set came first, false
  // only when the time ran out with the flag still unset.
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_ and never cleared, so a Set before the wait is not lost.
  bool set_ = false;
};

// The guard cancels on every way out of its scope; an early call cancels at
// once; a guard moved into an inner scope cancels when that scope ends.
TEST(CancelOnExitTest, CancelsWhenTheScopeEnds) {
  auto parent = Context::Background();
  // Holds a copy of the handle past the lambda's scope, so the state can be read after the guard
  // is gone.
  std::optional<Context> kept;
  auto leave_early = [&](bool early) {
    // The guard is bound to cancel and lives until the lambda returns, on either path. The
    // one-hour timeout cannot expire during the test, so a done context here can only come from
    // the guard.
    auto [ctx, cancel] = CancelOnExit::Wrap(Context::WithTimeout(parent, 1h));
    kept = ctx;
    if (early) return;
    EXPECT_FALSE(ctx.Done());
  };
  for (bool early : {true, false}) {
    leave_early(early);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->Done()) << early;
    EXPECT_TRUE(kept->Err().Is(Canceled())) << early;
  }

  auto [ctx, cancel] = CancelOnExit::Wrap(Context::WithCancel(parent));
  EXPECT_FALSE(ctx.Done());
  cancel();
  EXPECT_TRUE(ctx.Done());

  auto [other, first] = CancelOnExit::Wrap(Context::WithCancel(parent));
  {
    // The move must hand over the duty to cancel without using it: other is still running after
    // the move and ends only when moved leaves the inner block.
    CancelOnExit moved(std::move(first));
    EXPECT_FALSE(other.Done());
  }
  EXPECT_TRUE(other.Done());
}

TEST(ContextTest, SentinelTexts) {
  EXPECT_EQ(Canceled().Message(), "context canceled");
  EXPECT_EQ(DeadlineExceeded().Message(), "context deadline exceeded");
  EXPECT_FALSE(Canceled().Is(DeadlineExceeded()));
}

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  // True means the full time passed; a sleep cut short by the end of the context gives false.
  EXPECT_TRUE(bg.SleepFor(10ms));
}

// A small tree:
//   root -> child -> grandchild (with a long timeout)
//                 -> detached (WithoutCancel) -> under_detached
struct Tree {
  // Members are initialised in the order they are declared, so each context has to stand below the
  // one it is built from.
  std::pair<Context, CancelFunc> root = Context::WithCancel(Context::Background());
  std::pair<Context, CancelFunc> child = Context::WithCancel(root.first);
  std::pair<Context, CancelFunc> grandchild = Context::WithTimeout(child.first, 1h);
  // A plain Context rather than a pair: a detached context comes without a cancel function.
  Context detached = Context::WithoutCancel(child.first);
  std::pair<Context, CancelFunc> under_detached = Context::WithCancel(detached);
};

// Each row cancels one node and lists the expected Done of all five. Cancelling child, for
// example, ends child and grandchild, leaves root running above it, and stops at detached, so
// under_detached runs on too.
TEST(ContextTest, CancelReachesDescendantsOnly) {
  struct Case {
    std::string name;
    std::function<void(Tree&)> cancel;
    bool root, child, grandchild, detached, under_detached;
  };
  const std::vector<Case> cases = {
      {"root", [](Tree& t) { t.root.second(); }, true, true, true, false, false},
      {"child", [](Tree& t) { t.child.second(); }, false, true, true, false, false},
      {"grandchild", [](Tree& t) { t.grandchild.second(); }, false, false, true, false, false},
      {"under_detached", [](Tree& t) { t.under_detached.second(); }, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cancelling cannot be undone, so each case needs a fresh tree.
    Tree t;
    c.cancel(t);
    EXPECT_EQ(t.root.first.Done(), c.root);
    EXPECT_EQ(t.child.first.Done(), c.child);
    EXPECT_EQ(t.grandchild.first.Done(), c.grandchild);
    EXPECT_EQ(t.detached.Done(), c.detached);
    EXPECT_EQ(t.under_detached.first.Done(), c.under_detached);
    for (const Context* ctx : {&t.root.first, &t.child.first, &t.grandchild.first, &t.under_detached.first}) {
      if (ctx->Done()) {
        EXPECT_TRUE(ctx->Err().Is(Canceled()));
      } else {
        EXPECT_TRUE(ctx->Err().ok());
      }
    }
  }
}

// Each case ends a context by a different route and names the one reason Err must give afterwards.
// Several build a parent and a child to show that the child reports the reason its parent ended
// with, not the way the child itself was made.
TEST(ContextTest, ErrTellsCancelFromDeadline) {
  struct Case {
    std::string name;
    // Builds a context, drives it to done and returns it (keeping what must
    // stay alive in `keep`).
    std::function<Context(std::vector<CancelFunc>& keep)> run;
    const Error* want;
  };
  const std::vector<Case> cases = {
      {"cancelled",
       [](auto& keep) {
         auto [ctx, cancel] = Context::WithCancel(Context::Background());
         keep.push_back(cancel);
         cancel();
         return ctx;
       },
       &Canceled()},
      {"timeout passed",
       [](auto& keep) {
         auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10ms);
         keep.push_back(cancel);
         ctx.Wait();
         return ctx;
       },
       &DeadlineExceeded()},
      {"deadline already past",
       [](auto& keep) {
         auto [ctx, cancel] = Context::WithDeadline(Context::Background(), DeadlineClock::now() - 1s);
         keep.push_back(cancel);
         return ctx;  // done at once, without waiting for the timer
       },
       &DeadlineExceeded()},
      {"child inherits parent's deadline reason",
       [](auto& keep) {
         auto [parent, pcancel] = Context::WithTimeout(Context::Background(), 10ms);
         // The child has no timeout of its own, so its wait can end only through the parent, and
         // the parent's reason must come along.
         auto [ctx, cancel] = Context::WithCancel(parent);
         keep.push_back(pcancel);
         keep.push_back(cancel);
         ctx.Wait();
         return ctx;
       },
       &DeadlineExceeded()},
      {"child with long timeout inherits parent's cancel",
       [](auto& keep) {
         auto [parent, pcancel] = Context::WithCancel(Context::Background());
         auto [ctx, cancel] = Context::WithTimeout(parent, 1h);
         keep.push_back(cancel);
         // The parent is cancelled before the lambda returns, so its cancel function need not go
         // into keep.
         pcancel();
         return ctx;
       },
       &Canceled()},
      {"child of a done parent is done at once",
       [](auto& keep) {
         auto [parent, pcancel] = Context::WithTimeout(Context::Background(), 1ms);
         keep.push_back(pcancel);
         // The parent must be done before the child is made; otherwise this would test passing on
         // a later end instead of starting out done.
         parent.Wait();
         auto [ctx, cancel] = Context::WithCancel(parent);
         keep.push_back(cancel);
         return ctx;
       },
       &DeadlineExceeded()},
      {"first reason sticks",
       [](auto& keep) {
         auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10ms);
         keep.push_back(cancel);
         // Waiting first fixes the reason as the deadline; the cancel that follows must not
         // replace it.
         ctx.Wait();
         cancel();
         return ctx;
       },
       &DeadlineExceeded()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CancelFunc> keep;
    Context ctx = c.run(keep);
    EXPECT_TRUE(ctx.Done());
    EXPECT_TRUE(ctx.Err().Is(*c.want)) << ctx.Err().Message();
    EXPECT_EQ(ctx.Err().Message(), c.want->Message());
  }
}

TEST(ContextTest, DeadlineIsEarliestOfChain) {
  // One reading of the clock serves both the deadlines and the expected values, so they can be
  // compared for exact equality.
  const auto now = DeadlineClock::now();
  auto [parent, pcancel] = Context::WithDeadline(Context::Background(), now + 1h);
  auto [earlier, c1] = Context::WithDeadline(parent, now + 1min);
  // Asks for two hours under a parent that ends after one, so the effective deadline is the
  // parent's, now + 1h.
  auto [later, c2] = Context::WithDeadline(parent, now + 2h);
  auto [plain, c3] = Context::WithCancel(parent);
  auto [under_earlier, c4] = Context::WithCancel(earlier);

  struct Case {
    std::string name;
    const Context* ctx;
    std::optional<DeadlineClock::time_point> want;
  };
  const std::vector<Case> cases = {
      {"parent", &parent, now + 1h},
      {"earlier child", &earlier, now + 1min},
      {"later child keeps parent's", &later, now + 1h},
      {"cancel-only child", &plain, now + 1h},
      {"grandchild", &under_earlier, now + 1min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ctx->Deadline(), c.want);
  }
  // Detaching drops the deadline as well as the cancellation.
  EXPECT_FALSE(Context::WithoutCancel(parent).Deadline().has_value());
  for (auto& f : {pcancel, c1, c2, c3, c4}) f();
}

TEST(ContextTest, ChildDeadlineFiresBeforeParents) {
  auto [parent, pcancel] = Context::WithTimeout(Context::Background(), 1h);
  auto [child, cancel] = Context::WithTimeout(parent, 20ms);
  auto start = DeadlineClock::now();
  child.Wait();
  EXPECT_LT(DeadlineClock::now() - start, kPromptly);
  EXPECT_TRUE(child.Err().Is(DeadlineExceeded()));
  // An end travels down only: the child's expiry must leave its parent running.
  EXPECT_FALSE(parent.Done());
  pcancel();
}

TEST(ContextTest, SleepEndsEarlyWhenCancelled) {
  struct Case {
    std::string name;
    std::function<bool(const Context&)> sleep;
  };
  const std::vector<Case> cases = {
      {"SleepFor", [](const Context& c) { return c.SleepFor(60s); }},
      {"SleepUntil", [](const Context& c) { return c.SleepUntil(DeadlineClock::now() + 60s); }},
      {"Wait",
       [](const Context& c) {
         c.Wait();
         // Wait reports nothing, so the adapter returns false to fit the expectation shared with
         // the two sleeps.
         return false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel] = Context::WithCancel(Context::Background());
    auto [ctx, ccancel] = Context::WithCancel(parent);  // cancelled through its parent
    // Capturing by reference is sound because the thread is joined before cancel goes out of scope
    // at the end of the iteration.
    std::thread canceller([&cancel = cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    auto start = DeadlineClock::now();
    EXPECT_FALSE(c.sleep(ctx));
    EXPECT_LT(DeadlineClock::now() - start, kPromptly);
    EXPECT_TRUE(ctx.Done());
    canceller.join();
  }
}

TEST(ContextTest, SleepRunsFullTimeWhenNotDone) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto start = DeadlineClock::now();
  EXPECT_TRUE(ctx.SleepFor(30ms));
  EXPECT_GE(DeadlineClock::now() - start, 30ms);
  // A wake-up time in the past counts as a full sleep as long as the context is not done.
  EXPECT_TRUE(ctx.SleepUntil(DeadlineClock::now() - 1s));  // already past
  cancel();
  EXPECT_FALSE(ctx.SleepFor(1h));  // done: returns at once
}

// Spans beyond the clock's range (a job limit of centuries) must saturate:
// wrapped around they would be deadlines in the past.
TEST(ContextTest, TimeoutsTooLongForTheClockNeverExpire) {
  // With nanosecond ticks, 9'223'372'036 s still fits a 64-bit count, with about 0.85 s to spare,
  // but adding the current time overflows it. The last case is the smallest span that overflows:
  // if the clock's maximum were 100 and now 40, it would be 100 - 40 + 1 = 61, and 40 + 61 = 101.
  const DeadlineClock::duration cases[] = {
      DeadlineClock::duration::max(),
      std::chrono::duration_cast<DeadlineClock::duration>(std::chrono::seconds(9'223'372'036)),
      DeadlineClock::duration::max() - DeadlineClock::now().time_since_epoch() + 1ns,
  };
  for (const auto& timeout : cases) {
    SCOPED_TRACE(timeout.count());
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), timeout);
    EXPECT_FALSE(ctx.Done());
    EXPECT_TRUE(ctx.Err().ok());
    // A saturated timeout counts as no deadline at all, not as one at the clock's maximum.
    EXPECT_FALSE(ctx.Deadline().has_value());
    // A parent's deadline still applies below a saturated child.
    auto [parent, pcancel] = Context::WithTimeout(Context::Background(), 1h);
    auto [child, ccancel] = Context::WithTimeout(parent, timeout);
    EXPECT_EQ(child.Deadline(), parent.Deadline());
    cancel();
    // Without a deadline the context can still be cancelled in the usual way.
    EXPECT_TRUE(ctx.Err().Is(Canceled()));
    ccancel();
    pcancel();
  }
  // The far negative end is a deadline already past, not one far ahead.
  auto [past, pcancel] = Context::WithTimeout(Context::Background(), DeadlineClock::duration::min());
  EXPECT_TRUE(past.Err().Is(DeadlineExceeded()));
  pcancel();
}

// The largest duration and the largest time point both mean no end. A wrapped sum would make the
// sleep return true immediately instead of false after the cancel.
TEST(ContextTest, EndlessSleepLastsUntilCancelled) {
  const std::vector<std::pair<std::string, std::function<bool(const Context&)>>> sleeps = {
      {"SleepFor", [](const Context& c) { return c.SleepFor(DeadlineClock::duration::max()); }},
      {"SleepUntil", [](const Context& c) { return c.SleepUntil(DeadlineClock::time_point::max()); }},
  };
  for (const auto& [name, sleep] : sleeps) {
    SCOPED_TRACE(name);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread canceller([&cancel = cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    EXPECT_FALSE(sleep(ctx));  // never "the full time passed"
    EXPECT_TRUE(ctx.Done());
    canceller.join();
  }
}

// The cancel function is called three times, twice on the helper thread and once here after the
// join, yet the callback must run only for the first. The join also makes the plain variables runs
// and ran_on readable without a lock.
TEST(ContextTest, OnDoneRunsOnceOnCancellingThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int runs = 0;
  std::thread::id ran_on;
  Registration reg = ctx.OnDone([&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  std::thread canceller([&, cancel = cancel] {
    cancel();
    cancel();
  });
  // The id has to be read before join, because a joined thread object no longer has one.
  const auto canceller_id = canceller.get_id();
  canceller.join();
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, canceller_id);
}

TEST(ContextTest, OnDoneRunsAtOnceWhenAlreadyDone) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  int runs = 0;
  std::thread::id ran_on;
  Registration reg = ctx.OnDone([&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ContextTest, OnDoneDoesNotRunAfterReset) {
  struct Case {
    std::string name;
    std::function<void(Registration&)> release;
  };
  const std::vector<Case> cases = {
      {"Reset", [](Registration& r) { r.Reset(); }},
      {"destroyed", [](Registration& r) { Registration gone = std::move(r); }},
      {"overwritten", [](Registration& r) { r = Registration(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    int dropped = 0, kept = 0;
    Registration a = ctx.OnDone([&] { ++dropped; });
    // A second callback on the same context shows that releasing one registration leaves the
    // others in place and that the cancel did take effect.
    Registration b = ctx.OnDone([&] { ++kept; });
    c.release(a);
    cancel();
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(kept, 1);
  }
}

TEST(ContextTest, ResetFromInsideCallbackDoesNotDeadlock) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Registration reg;
  int runs = 0;
  // reg is declared first so that the callback can name it, and the assignment is finished before
  // the cancelling thread starts, so the callback finds the registration in place.
  reg = ctx.OnDone([&] {
    ++runs;
    reg.Reset();  // the callback is running on this very thread
  });
  std::thread canceller([c = cancel] { c(); });
  canceller.join();  // a self-deadlock would hang here
  EXPECT_EQ(runs, 1);
}

// Three threads in a fixed order: the canceller enters the callback and blocks on release, the
// resetter calls Reset meanwhile, and this thread checks that Reset has not returned before it
// lets the callback finish.
TEST(ContextTest, ResetWaitsForRunningCallback) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Latch started, release;
  std::atomic<bool> finished{false};
  Registration reg = ctx.OnDone([&] {
    started.Set();
    // The bound lets the callback end by itself if the test stops early, instead of blocking for
    // good.
    release.WaitFor(10s);
    finished = true;
  });
  std::thread canceller([c = cancel] { c(); });
  // Reset must overlap a running callback. Called earlier, it would simply remove the callback,
  // and finished would stay false.
  ASSERT_TRUE(started.WaitFor(10s));
  std::atomic<bool> reset_returned{false};
  std::thread resetter([&] {
    reg.Reset();
    reset_returned = true;
    EXPECT_TRUE(finished.load());  // must not return while the callback runs
  });
  // Gives the resetter time to get into Reset. If that thread starts late, the next check proves
  // less but does not fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(reset_returned.load());
  release.Set();
  resetter.join();
  canceller.join();
  EXPECT_TRUE(finished.load());
}

TEST(ContextTest, OnDoneOfNeverDoneContextNeverRuns) {
  bool ran = false;
  {
    // The context is a temporary that is gone after this statement, so the registration outlives
    // it; releasing the registration must not run the callback either.
    Registration reg = Context::WithoutCancel(Context::Background()).OnDone([&] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

TEST(ContextTest, ShortLivedChildrenReleaseTheirBookkeeping) {
  auto [parent, pcancel] = Context::WithCancel(Context::Background());
  // Later checks are relative to these starting values, so entries that already exist do not
  // disturb them.
  const size_t deadlines = internal::PendingDeadlines();
  const size_t callbacks = internal::LiveCallbacks();

  // While alive, each child holds a timer entry and a link in its parent,
  // so the counters do see them.
  {
    std::vector<std::pair<Context, CancelFunc>> alive;
    for (int i = 0; i < 100; ++i) alive.push_back(Context::WithTimeout(parent, 60s));
    EXPECT_EQ(internal::PendingDeadlines(), deadlines + 100);
    EXPECT_EQ(internal::LiveCallbacks(), callbacks + 100);
    // The handles are still in the vector here, so the counters must fall through the cancel
    // itself and not through destruction.
    for (auto& [ctx, cancel] : alive) cancel();
    EXPECT_EQ(internal::PendingDeadlines(), deadlines);
    EXPECT_EQ(internal::LiveCallbacks(), callbacks);
  }

  struct Case {
    std::string name;
    std::function<void()> one_request;
  };
  const std::vector<Case> cases = {
      {"cancelled",
       [&, p = parent] {
         auto [ctx, cancel] = Context::WithTimeout(p, 60s);
         Registration reg = ctx.OnDone([] {});
         cancel();
       }},
      {"dropped without cancel",
       [&, p = parent] {
         // Nobody calls either cancel function; letting go of the handles alone must remove the
         // timer entry and both parent links.
         auto [ctx, cancel] = Context::WithTimeout(p, 60s);
         auto [inner, icancel] = Context::WithCancel(ctx);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repetition makes a leak plain: one entry left behind per request would show as 1000 above
    // the baseline.
    for (int i = 0; i < 1000; ++i) c.one_request();
    EXPECT_EQ(internal::PendingDeadlines(), deadlines);
    EXPECT_EQ(internal::LiveCallbacks(), callbacks);
  }
  pcancel();
}

TEST(ContextTest, ConcurrentCancelAndRegister) {
  // Children and callbacks are added from several threads while the parent
  // is cancelled: every callback runs exactly once, and every child ends.
  for (int round = 0; round < 20; ++round) {
    auto [parent, cancel] = Context::WithCancel(Context::Background());
    std::atomic<int> runs{0};
    constexpr int kThreads = 4, kPerThread = 50;
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<Context>> children(kThreads);
    std::vector<std::vector<Registration>> regs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t, p = parent] {
        for (int i = 0; i < kPerThread; ++i) {
          auto [child, ccancel] = Context::WithTimeout(p, 1h);
          // The callback may run right here if the parent is already done, later from the parent's
          // cancel, or from ccancel below. The registration is kept because dropping it could
          // remove a callback that has not run yet.
          regs[t].push_back(child.OnDone([&] { runs.fetch_add(1); }));
          children[t].push_back(child);
          // Every third child is also cancelled directly, so its own cancel can meet the parent's.
          if (i % 3 == 0) ccancel();
        }
      });
    }
    // Runs while the threads are still adding, so some children are linked before the cancel and
    // others are born done.
    cancel();
    for (auto& th : threads) th.join();
    for (auto& list : children) {
      for (auto& c : list) EXPECT_TRUE(c.Done());
    }
    // 4 threads with 50 children each give 200; a lost callback would make the sum lower and a
    // repeated one higher.
    EXPECT_EQ(runs.load(), kThreads * kPerThread);
  }
}

TEST(ContextTest, TimersFireAlongsideCancels) {
  // Deadlines firing on the timer thread race with cancels from here; each
  // context ends once, with one of the two reasons, and runs its callback
  // exactly once.
  constexpr int kCount = 300;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> runs(kCount, 0);
  std::vector<std::pair<Context, CancelFunc>> list;
  // Declared after the mutex, the condition variable and the counts, so the registrations are
  // released first, while everything the callbacks use still exists.
  std::vector<Registration> regs;
  for (int i = 0; i < kCount; ++i) {
    // Timeouts run from 0 to 5980 microseconds in steps of 20, so many can expire while the loops
    // below are still at work.
    list.push_back(Context::WithTimeout(Context::Background(), std::chrono::microseconds(i * 20)));
    regs.push_back(list.back().first.OnDone([&, i] {
      std::lock_guard lock(mu);
      ++runs[i];
      cv.notify_all();
    }));
  }
  // Only even entries are cancelled; the odd ones can end by their deadline alone.
  for (size_t i = 0; i < list.size(); i += 2) list[i].second();
  for (auto& [ctx, cancel] : list) {
    ctx.Wait();
    Error err = ctx.Err();
    EXPECT_TRUE(err.Is(Canceled()) || err.Is(DeadlineExceeded())) << err.Message();
  }
  // Done is visible a moment before the callbacks have run.
  std::unique_lock lock(mu);
  // Waits for at least one run each, not exactly one, so that a callback that ran twice is
  // reported by the count below instead of as a timeout.
  EXPECT_TRUE(cv.wait_for(
      lock, 10s, [&] { return std::all_of(runs.begin(), runs.end(), [](int n) { return n > 0; }); }));
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), kCount);
}

}  // namespace
}  // namespace vantrel::base
