#include "console/evict.h"

namespace vantrel::console {

using Clock = std::chrono::steady_clock;

namespace {

// When a connection that is not idle began to hold its place in a way
// that can become late; nullopt for one that cannot (a single request at
// its handler, a connection just opened).
std::optional<Clock::time_point> stuckSince(const ConnView& c) {
  std::optional<Clock::time_point> since = c.pipelined_since;
  if (c.phase == ConnPhase::reading || c.phase == ConnPhase::writing) {
    if (!since || c.since < *since) since = c.since;
  } else if (c.phase == ConnPhase::idle) {
    return std::nullopt;
  }
  return since;
}

}  // namespace

EvictChoice chooseEviction(std::span<const ConnView> conns, Clock::time_point now) {
  std::optional<size_t> idlest, oldestLate;
  Clock::time_point oldestLateSince{}, oldestStuck = Clock::time_point::max();
  for (size_t i = 0; i < conns.size(); ++i) {
    const ConnView& c = conns[i];
    if (c.phase == ConnPhase::idle) {
      if (!idlest || c.since < conns[*idlest].since) idlest = i;
      continue;
    }
    std::optional<Clock::time_point> stuck = stuckSince(c);
    if (!stuck) continue;
    if (*stuck < oldestStuck) oldestStuck = *stuck;
    if (now - *stuck >= kLateAfter && (!oldestLate || *stuck < oldestLateSince)) {
      oldestLate = i;
      oldestLateSince = *stuck;
    }
  }
  if (idlest) return EvictChoice{.victim = idlest};
  if (oldestLate) return EvictChoice{.victim = oldestLate};
  EvictChoice none;
  if (oldestStuck != Clock::time_point::max()) none.retry_at = oldestStuck + kLateAfter;
  return none;
}

}  // namespace vantrel::console
