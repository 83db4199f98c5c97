#include "console/evict.h"

namespace vantrel::console {

using Clock = std::chrono::steady_clock;

EvictChoice chooseEviction(std::span<const ConnView> conns, Clock::time_point now) {
  std::optional<size_t> idlest, oldestLate;
  auto oldestTransfer = Clock::time_point::max();
  for (size_t i = 0; i < conns.size(); ++i) {
    const ConnView& c = conns[i];
    if (c.phase == ConnPhase::idle) {
      if (!idlest || c.since < conns[*idlest].since) idlest = i;
    } else if (c.phase == ConnPhase::reading || c.phase == ConnPhase::writing) {
      if (c.since < oldestTransfer) oldestTransfer = c.since;
      if (now - c.since >= kLateAfter && (!oldestLate || c.since < conns[*oldestLate].since)) oldestLate = i;
    }
  }
  if (idlest) return EvictChoice{.victim = idlest};
  if (oldestLate) return EvictChoice{.victim = oldestLate};
  EvictChoice none;
  if (oldestTransfer != Clock::time_point::max()) none.retryAt = oldestTransfer + kLateAfter;
  return none;
}

}  // namespace vantrel::console
