#pragma once

// The idle worker slots' shared look at the settings. Every idle slot
// must notice within about two seconds that the settings let it poll
// again; 63 slots each waking every two seconds to read the settings file
// would cost an idle runner more with one active slot than with 64. So
// one idle slot at a time, the watcher, looks every 2 s or so on behalf
// of all, and the others sleep without a timer until it sees a change of
// what decides a slot's turn.
//
// Thread-safe; one per service, shared by its slots.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/jitter.h"
#include "base/mutex.h"
#include "sys/clock.h"

namespace vantrel::service {

// What decides whether a slot polls, as one slot last read it.
struct IdleState {
  bool paused = false;
  int64_t concurrency = 0;
  bool held = false;  // requests held after failures on this host
  bool operator==(const IdleState&) const = default;
};

class IdleSlots {
 public:
  // Returns once the state `read` gives may differ from `seen` (what the
  // caller read and found idle), or once `shutdown` is done. The caller
  // then reads the settings again. The first slot to wait while none
  // watches becomes the watcher: it calls `read` every `every` (spread by
  // `jitter`) on `clock` until the state differs from `seen`, then wakes
  // the others and returns. A slot whose `seen` differs from what the
  // watcher last read returns after the watcher's next look.
  void Wait(const base::Context& shutdown, const sys::Clock& clock, base::Jitter& jitter,
            sys::Clock::Duration every, const std::function<IdleState()>& read, const IdleState& seen);

  // Waits (at most `limit`) until `n` slots are inside Wait; for tests,
  // which must know a slot waits before they move the clock.
  bool AwaitWaiting(size_t n, std::chrono::seconds limit);

 private:
  void watch(const base::Context& shutdown, const sys::Clock& clock, base::Jitter& jitter,
             sys::Clock::Duration every, const std::function<IdleState()>& read, const IdleState& seen);

  base::Mutex mu_;
  base::CondVar changed_;  // generation_ moved: the watcher saw a change, or left
  base::CondVar looked_;   // looks_ moved: the watcher read the state once more
  base::CondVar entered_;  // waiting_ moved
  bool watching_ GUARDED_BY(mu_) = false;
  IdleState last_ GUARDED_BY(mu_);  // what the watcher last read
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  uint64_t looks_ GUARDED_BY(mu_) = 0;
  size_t waiting_ GUARDED_BY(mu_) = 0;  // slots inside Wait
};

}  // namespace vantrel::service
