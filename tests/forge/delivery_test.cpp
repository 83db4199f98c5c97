#include "forge/delivery.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/format.h"
#include "forge/client.h"

namespace vantrel::forge {
namespace {

using namespace std::chrono_literals;

TEST(NextTickTest, MissedTicksAreSkippedNotMadeUpFor) {
  const base::DeadlineClock::time_point t0{};
  struct Case {
    base::DeadlineClock::duration now;  // since t0
    base::DeadlineClock::duration want;
  } cases[] = {
      {0ms, 1s},                // right at the start: the first tick
      {999ms, 1s},              // on time
      {1s, 2s},                 // exactly on a tick: the next one
      {1001ms, 2s},             // a post that ran just past its tick
      {3500ms, 4s},             // three ticks missed during a stall: one comes, on the grid
      {30s, 31s},   {-5s, 1s},  // a clock before the start cannot make a tick come early
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(NextTick(t0, 1s, t0 + tc.now) - t0, tc.want) << tc.now.count();
  }
  EXPECT_EQ(NextTick(t0, 30s, t0 + 60s + 1ms) - t0, 90s);
}

TEST(DeliveryRetryWaitTest, DoublesUpToThirtySecondsSpreadAndStartsOverAfterReset) {
  base::RetryWait w = DeliveryRetryWait();
  const std::vector<base::DeadlineClock::duration> bases = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (auto base : bases) {
    auto got = w.Next();
    EXPECT_EQ(w.Base(), base);
    EXPECT_GE(got, base / 5) << base.count();
    EXPECT_LE(got, std::min<base::DeadlineClock::duration>(base * 9 / 5, 30s)) << base.count();
  }
  w.Reset();
  auto first = w.Next();
  EXPECT_EQ(w.Base(), base::DeadlineClock::duration(1s));
  EXPECT_LE(first, base::DeadlineClock::duration(1800ms));
}

base::Error withStatus(int status) {
  return base::Error("x: " + std::to_string(status), std::make_shared<ReplyStatus>(status));
}

TEST(RetryUntilTest, StopsOnSuccessGoneShutdownAndDeadline) {
  auto [live, never] = base::Context::WithCancel(base::Context::Background());
  auto [stopped, stop] = base::Context::WithCancel(base::Context::Background());
  stop();
  struct Case {
    const char* name;
    std::vector<base::Error> results;  // what each attempt returns, in turn
    bool shutting_down;
    base::DeadlineClock::duration window;
    Delivery want;
    size_t attempts;
  } cases[] = {
      {"first try", {base::Error()}, false, 1min, Delivery::done, 1},
      {"503 then ok", {withStatus(503), base::Error()}, false, 1min, Delivery::done, 2},
      {"network then ok",
       {base::Error("connect: connection refused"), base::Error()},
       false,
       1min,
       Delivery::done,
       2},
      {"404", {withStatus(404)}, false, 1min, Delivery::gone, 1},
      {"409", {withStatus(409)}, false, 1min, Delivery::gone, 1},
      {"410", {withStatus(410)}, false, 1min, Delivery::gone, 1},
      {"shutting down", {withStatus(503), base::Error()}, true, 1min, Delivery::kept, 1},
      {"past the deadline", {withStatus(500), base::Error()}, false, 0s, Delivery::kept, 1},
  };
  for (const auto& tc : cases) {
    size_t calls = 0;
    std::vector<std::string> seen;
    Delivery got = RetryUntil(
        tc.shutting_down ? stopped : live, base::DeadlineClock::now() + tc.window,
        [&] { return tc.results[std::min(calls++, tc.results.size() - 1)]; },
        [&](const base::Error& err) { seen.push_back(err.Message()); });
    EXPECT_EQ(got, tc.want) << tc.name;
    EXPECT_EQ(calls, tc.attempts) << tc.name;
    EXPECT_EQ(seen.size(), tc.attempts - (tc.want == Delivery::done ? 1 : 0)) << tc.name;
  }
}

TEST(RetryUntilTest, ShutdownDuringTheWaitEndsItAtOnce) {
  auto [ctx, stop] = base::Context::WithCancel(base::Context::Background());
  size_t calls = 0;
  Delivery got = RetryUntil(
      ctx, base::DeadlineClock::now() + 1h,
      [&] {
        ++calls;
        return withStatus(502);
      },
      [&stop = stop](const base::Error&) { stop(); });  // the service stops after the first failure
  EXPECT_EQ(got, Delivery::kept);
  EXPECT_EQ(calls, 1u);
}

TEST(JobGoneTest, OnlyStatusesThatSayTheJobIsOver) {
  EXPECT_TRUE(jobGone(base::Errorf("finish: %w", withStatus(404))));
  EXPECT_FALSE(jobGone(withStatus(400)));
  EXPECT_FALSE(jobGone(withStatus(500)));
  EXPECT_FALSE(jobGone(base::Error("x: 404 not found")));  // a text alone is not a status
  EXPECT_EQ(statusOf(base::Error()), 0);
}

}  // namespace
}  // namespace vantrel::forge
