#include "base/jitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace vantrel::base {
namespace {

using namespace std::chrono_literals;

double seconds(DeadlineClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Over many draws the mean stays the described wait, every draw lies in
// [0.2, 1.8] × mean, and the draws use the whole range.
TEST(JitterTest, SpreadKeepsTheMeanAndStaysInRange) {
  Jitter j(1);
  constexpr int kDraws = 20000;
  double sum = 0;
  DeadlineClock::duration lo = DeadlineClock::duration::max(), hi = DeadlineClock::duration::min();
  for (int i = 0; i < kDraws; ++i) {
    auto d = j.Spread(5s);
    sum += seconds(d);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  EXPECT_NEAR(sum / kDraws, 5.0, 0.05);  // the standard error is about 0.016 s
  EXPECT_GE(lo, DeadlineClock::duration(1s));
  EXPECT_LE(hi, DeadlineClock::duration(9s));
  EXPECT_LT(lo, DeadlineClock::duration(1100ms));
  EXPECT_GT(hi, DeadlineClock::duration(8900ms));
}

// A wave of slots that failed in the same instant: no second of their
// retries holds more than a quarter of them (uniform over 8 s: an eighth).
TEST(JitterTest, OneWaveOfRetriesIsNotOneBurst) {
  constexpr int kSlots = 640;
  std::map<int64_t, int> per_second;
  for (int slot = 0; slot < kSlots; ++slot) {
    Jitter j(RandomSeed());
    ++per_second[std::chrono::duration_cast<std::chrono::seconds>(j.Spread(5s)).count()];
  }
  for (const auto& [second, count] : per_second) {
    EXPECT_LE(count, kSlots / 4) << "second " << second;
  }
}

TEST(JitterTest, BetweenHandlesAnEmptyRange) {
  Jitter j(7);
  EXPECT_EQ(j.Between(3s, 3s), DeadlineClock::duration(3s));
  EXPECT_EQ(j.Between(3s, 1s), DeadlineClock::duration(3s));
  EXPECT_EQ(j.Spread(DeadlineClock::duration::zero()), DeadlineClock::duration::zero());
}

TEST(JitterTest, SeedsGiveTheirOwnSequences) {
  EXPECT_NE(RandomSeed(), RandomSeed());
  Jitter a(1), b(1), c(2);
  std::vector<DeadlineClock::duration> sa, sb, sc;
  for (int i = 0; i < 8; ++i) {
    sa.push_back(a.Spread(30s));
    sb.push_back(b.Spread(30s));
    sc.push_back(c.Spread(30s));
  }
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa, sc);
}

// Polls that keep failing: the described 5 s first (on average), then
// doubling, never more than the 30 s cap; a success starts over.
TEST(RetryWaitTest, GrowsToTheCapAndStartsOverAfterReset) {
  struct Step {
    DeadlineClock::duration base, lo, hi;
  } steps[] = {
      {5s, 1s, 9s}, {10s, 2s, 18s}, {20s, 4s, 30s}, {30s, 6s, 30s}, {30s, 6s, 30s},
  };
  constexpr int kRuns = 2000;
  std::vector<double> sums(std::size(steps));
  for (int run = 0; run < kRuns; ++run) {
    RetryWait w(5s, 30s, static_cast<uint64_t>(run));
    for (size_t i = 0; i < std::size(steps); ++i) {
      auto d = w.Next();
      ASSERT_EQ(w.Base(), steps[i].base) << i;
      ASSERT_GE(d, steps[i].lo) << i;
      ASSERT_LE(d, steps[i].hi) << i;
      sums[i] += seconds(d);
    }
    w.Reset();
    EXPECT_EQ(w.Base(), DeadlineClock::duration::zero());
    w.Next();
    ASSERT_EQ(w.Base(), DeadlineClock::duration(5s));
  }
  EXPECT_NEAR(sums[0] / kRuns, 5.0, 0.15);  // the described wait, on average
  EXPECT_NEAR(sums[1] / kRuns, 10.0, 0.3);
  EXPECT_NEAR(sums[3] / kRuns, 18.0, 0.4);  // uniform in [6, 30] at the cap
}

}  // namespace
}  // namespace vantrel::base
