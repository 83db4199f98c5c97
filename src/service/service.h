#pragma once

// The long-lived service behind `run`: the heartbeat task and the 64
// worker slots that poll for jobs while the settings allow it.

#include <utility>

#include "base/context.h"
#include "forge/api.h"
#include "runner/shared.h"
#include "service/deps.h"
#include "service/idle.h"
#include "service/jobset.h"
#include "service/metrics/metrics.h"
#include "sys/clock.h"

namespace vantrel::service {

inline constexpr int kWorkerSlots = 64;

// Asks the server for one job and runs it. Returns whether a job ran.
// The request has a 60-second limit; the job runs under `ctx` itself and
// is held in `running` while it runs. A job that is in `running` already
// (the server delivered it twice) is not started and nothing is sent for
// it: the error says so, and the job that runs goes on. Counts the request
// and the job in `metrics`. The job's docker and git run through `shared`.
// The request is one of the tracker's open requests while it waits (and
// until the job it brought has ended); sent only when the settings are
// not paused when looked at after it was counted, and a pause that ends it
// (Tracker::EndRequests) makes no error: (false, no error). So does a
// restart that keeps jobs (running.Leave()), which the job it brought gets
// to leave its container running.
std::pair<bool, base::Error> poll(const base::Context& ctx, forge::Api& c, const Deps& deps, JobSet& running,
                                  metrics::Registry& metrics, const runner::Shared& shared);

// Sends a heartbeat on every tick of a 30-second grid counted from the
// start, each with a 30-second limit of its own, until `shutdown` is done;
// a tick missed while a heartbeat ran late is skipped. Failures write the
// WARN line "heartbeat" while the service is not stopping, and count in
// `metrics`. The grid runs on `clock`.
void HeartbeatLoop(const base::Context& shutdown, forge::Api& c, const Deps& deps, metrics::Registry& metrics,
                   const sys::Clock& clock = sys::SystemClock());

// One worker slot: polls while its number is below the settings'
// concurrency and the runner is not paused. Under `once`, a job that ran
// fires `stop`. Failed polls count in `metrics`. An idle slot waits in
// `idle`, shared by all slots, whose watcher looks at the settings again
// every 2 s or so for all of them; a failed poll waits around 5 s,
// doubling with each failure in a row up to 30 s (each spread by
// base::RetryWait), and the first success starts over. The waits run on
// `clock`. A slot also stays idle while the tracker holds job requests:
// three jobs in a row that failed for a reason of this host
// ("runner_system_failure: ") hold them for 5 minutes, with the WARN line
// "not taking jobs", so that a broken host does not empty the forge's
// queue into failures. A restart that keeps jobs (running.Leave()) ends
// the slot too, once its job, which that does not cancel, has ended or
// left its container running.
void WorkerSlot(int slot, const base::Context& shutdown, const base::CancelFunc& stop, bool once,
                forge::Api& c, const Deps& deps, JobSet& running, IdleSlots& idle, metrics::Registry& metrics,
                const runner::Shared& shared, const sys::Clock& clock = sys::SystemClock());

}  // namespace vantrel::service
