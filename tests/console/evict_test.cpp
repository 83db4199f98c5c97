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
  const auto plain = [&](ConnPhase phase, Clock::duration ago) {
    return ConnView{.phase = phase, .since = at(ago), .pipelined_since = std::nullopt};
  };
  const auto pipelined = [&](ConnPhase phase, Clock::duration phaseAgo, Clock::duration runAgo) {
    return ConnView{.phase = phase, .since = at(phaseAgo), .pipelined_since = at(runAgo)};
  };
  struct Case {
    const char* name;
    std::vector<ConnView> conns;
    std::optional<size_t> victim;
    Clock::time_point retry_at;
  };
  const std::vector<Case> cases = {
      {"nothing open", {}, std::nullopt, never},
      {"only connections being served or just opened",
       {plain(ConnPhase::handling, seconds(50)), plain(ConnPhase::opening, seconds(60))},
       std::nullopt,
       never},
      {"the idle one, though a late request is older",
       {plain(ConnPhase::reading, seconds(14)), plain(ConnPhase::idle, seconds(1))},
       1,
       never},
      {"of two idle ones, the one idle longest",
       {plain(ConnPhase::idle, seconds(3)), plain(ConnPhase::idle, seconds(90)),
        plain(ConnPhase::idle, seconds(7))},
       1,
       never},
      {"of late requests, the oldest",
       {plain(ConnPhase::reading, seconds(3)), plain(ConnPhase::handling, seconds(80)),
        plain(ConnPhase::reading, seconds(12)), plain(ConnPhase::reading, seconds(5))},
       2,
       never},
      {"a request exactly kLateAfter old is late", {plain(ConnPhase::reading, kLateAfter)}, 0, never},
      {"an answer not taken counts as a stalled request; the one stuck longest goes",
       {plain(ConnPhase::reading, seconds(3)), plain(ConnPhase::writing, seconds(9)),
        plain(ConnPhase::reading, seconds(5))},
       1,
       never},
      {"a late request before an answer that is still young",
       {plain(ConnPhase::writing, seconds(1)), plain(ConnPhase::reading, seconds(4))},
       1,
       never},
      {"a single request at its handler keeps its place however long it takes",
       {plain(ConnPhase::handling, seconds(60))},
       std::nullopt,
       never},
      {"a run of pipelined requests is late by its start, even at a handler",
       {plain(ConnPhase::reading, seconds(3)),
        pipelined(ConnPhase::handling, milliseconds(100), seconds(30))},
       1,
       never},
      {"a pipelined request still arriving is late by the run's start",
       {plain(ConnPhase::writing, seconds(3)), pipelined(ConnPhase::reading, milliseconds(10), seconds(4))},
       1,
       never},
      {"a young pipelined run waits its turn; ask again when it is late",
       {pipelined(ConnPhase::opening, milliseconds(1), milliseconds(700)),
        plain(ConnPhase::handling, seconds(9))},
       std::nullopt,
       at(milliseconds(700)) + kLateAfter},
      {"transfers younger than kLateAfter keep their place; ask again when the oldest is late",
       {plain(ConnPhase::reading, milliseconds(500)), plain(ConnPhase::handling, seconds(30)),
        plain(ConnPhase::writing, milliseconds(1500))},
       std::nullopt,
       at(milliseconds(1500)) + kLateAfter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvictChoice got = chooseEviction(c.conns, now);
    EXPECT_EQ(got.victim, c.victim);
    if (!c.victim) {
      EXPECT_EQ(got.retry_at, c.retry_at);
      EXPECT_GT(got.retry_at, now);  // never a retry that is already due: no spinning
    }
  }
}

}  // namespace
}  // namespace vantrel::console
