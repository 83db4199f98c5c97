#pragma once

// The workspaces that could not be removed, tried again for as long as
// the service runs (runnercfg/stale.h keeps them).

#include "base/context.h"
#include "service/deps.h"
#include "sys/clock.h"

namespace vantrel::service {

// How long a tree moved aside waits between tries.
inline constexpr auto kStaleRetryEvery = std::chrono::minutes(10);

// First tries to remove the "<job>.stale-<ns>" trees a stopped runner
// left under the work directory, records those that stay (in deps.stale)
// and names each in the WARN line "workspace not removed" with `path`;
// then, every kStaleRetryEvery until `shutdown` is done, tries every
// recorded tree again. Each tree that goes, at start or later, is named
// in the INFO line "stale workspace removed"; a tree that still stays is
// not named again. The waits run on `clock`.
void StaleTreeLoop(const base::Context& shutdown, const Deps& deps,
                   const sys::Clock& clock = sys::SystemClock());

}  // namespace vantrel::service
