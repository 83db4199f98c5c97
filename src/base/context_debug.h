#pragma once

// Counters that show how much bookkeeping the context tree holds, so tests
// can prove that cancelled and dropped contexts release it. Not for
// production decisions: the values change while other threads work.

#include <cstddef>

namespace vantrel::base::internal {

// Deadlines waiting in the shared timer queue.
size_t PendingDeadlines();
// OnDone callbacks and parent-to-child links not yet run or released.
size_t LiveCallbacks();

}  // namespace vantrel::base::internal
