// The choice of the connection a full console server closes for a new
// client, at made-up times.

#include "console/evict.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::console {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ChooseEviction, PicksIdleFirstThenTheOldestLateRequest) {
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1000);
  const Clock::time_point now = t0 + seconds(100);
  const auto at = [&](Clock::duration ago) { return now - ago; };
  const auto never = Clock::time_point::max();
  struct Case {
    const char* name;
    std::vector<ConnView> conns;
    std::optional<size_t> victim;
    Clock::time_point retryAt;
  };
  const std::vector<Case> cases = {
      {"nothing open", {}, std::nullopt, never},
      {"only connections being served or just opened",
       {{ConnPhase::handling, at(seconds(50))}, {ConnPhase::opening, at(seconds(60))}},
       std::nullopt,
       never},
      {"the idle one, though a late request is older",
       {{ConnPhase::reading, at(seconds(14))}, {ConnPhase::idle, at(seconds(1))}},
       1,
       never},
      {"of two idle ones, the one idle longest",
       {{ConnPhase::idle, at(seconds(3))},
        {ConnPhase::idle, at(seconds(90))},
        {ConnPhase::idle, at(seconds(7))}},
       1,
       never},
      {"of late requests, the oldest",
       {{ConnPhase::reading, at(seconds(3))},
        {ConnPhase::handling, at(seconds(80))},
        {ConnPhase::reading, at(seconds(12))},
        {ConnPhase::reading, at(seconds(5))}},
       2,
       never},
      {"a request exactly kLateAfter old is late", {{ConnPhase::reading, at(kLateAfter)}}, 0, never},
      {"an answer not taken counts as a stalled request; the one stuck longest goes",
       {{ConnPhase::reading, at(seconds(3))},
        {ConnPhase::writing, at(seconds(9))},
        {ConnPhase::reading, at(seconds(5))}},
       1,
       never},
      {"a late request before an answer that is still young",
       {{ConnPhase::writing, at(seconds(1))}, {ConnPhase::reading, at(seconds(4))}},
       1,
       never},
      {"transfers younger than kLateAfter keep their place; ask again when the oldest is late",
       {{ConnPhase::reading, at(milliseconds(500))},
        {ConnPhase::handling, at(seconds(30))},
        {ConnPhase::writing, at(milliseconds(1500))}},
       std::nullopt,
       at(milliseconds(1500)) + kLateAfter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvictChoice got = chooseEviction(c.conns, now);
    EXPECT_EQ(got.victim, c.victim);
    if (!c.victim) {
      EXPECT_EQ(got.retryAt, c.retryAt);
      EXPECT_GT(got.retryAt, now);  // never a retry that is already due: no spinning
    }
  }
}

}  // namespace
}  // namespace vantrel::console
