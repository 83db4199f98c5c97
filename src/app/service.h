#pragma once

// The long-lived service behind `run`: the heartbeat task and the 64
// worker slots that poll for jobs while the settings allow it.

#include <utility>

#include "app/client.h"
#include "base/context.h"

namespace vantrel::app {

inline constexpr int kWorkerSlots = 64;

// Asks the server for one job and runs it. Returns whether a job ran.
// The request has a 60-second limit; the job runs under `ctx` itself.
std::pair<bool, base::Error> poll(const base::Context& ctx, client& c);

// Sends a heartbeat every 30 seconds (counted from the start) until
// `shutdown` is done, logging failures while not stopping.
void heartbeatLoop(const base::Context& shutdown, client& c);

// One worker slot: polls while its number is below the settings'
// concurrency and the runner is not paused. Under `once`, a job that ran
// fires `stop`.
void workerSlot(int slot, const base::Context& shutdown, const base::CancelFunc& stop, bool once, client& c);

}  // namespace vantrel::app
