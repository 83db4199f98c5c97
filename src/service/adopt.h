#pragma once

// At start-up, the jobs a stopped runner left running: a job whose
// container is still on the daemon (or ended there while no runner was
// there) is taken up again and run to its end as if nothing had happened,
// instead of being reported as cut off by recovery.h.
//
// A job is adopted only when all of these hold; otherwise recovery reports
// it as before ("failed" with kStoppedMessage) and its objects go as
// leftovers:
//   - its spool directory holds its job record (spool/jobrecord.h) with no
//     final status and its adoption record (adoptrecord.h) with the
//     container it started;
//   - a container of that name is on the daemon and carries this runner's
//     label (a container of another runner is never touched);
//   - it was created, runs, or has exited, and its time limit, counted
//     from the job's real start, had not passed while it ran;
//   - the secrets its log must be masked with are at hand.
// The start holds the data directory's lock (app/datadir.h), so no second
// process on it adopts anything.

#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "forge/api.h"
#include "runner/adopt.h"
#include "runner/docker/client.h"
#include "runner/shared.h"
#include "service/adoptrecord.h"
#include "service/deps.h"
#include "service/metrics/metrics.h"

namespace vantrel::service {

// A job the start takes up again.
struct Adoption {
  std::string dir;  // its spool directory
  AdoptionRecord record;
  runner::AdoptedJob job;
  std::set<std::string> objects;  // IDs of its container, services and network on the daemon
};

// The jobs of `dirs` (spool directories, as spool::SpoolDirs lists them)
// that can be adopted, looked at with the configured Docker client under
// `ctx`. Writes the INFO line "adopt job" (`id`, `container`, `state`)
// for each, and "job not adopted" (`id`, `reason`) for a job that ran and
// cannot be.
std::vector<Adoption> FindAdoptions(const base::Context& ctx, const Deps& deps,
                                    const runner::docker::Client& docker,
                                    const std::vector<std::string>& dirs);

// Runs adopted job `a` to its final report, as runJob does once its
// container runs: the log from where the server's part ends, the server's
// cancel, the time limit from the job's start, the artifacts, the cache,
// the report, the tracker and the clean-up. A job whose container or log
// goes while it is followed ends "failed" with kStoppedMessage. Once
// `leave` is done, the job is left running again.
void AdoptJob(const base::Context& shutdown, forge::Api& c, const Deps& deps, const Adoption& a,
              metrics::Registry& metrics, const runner::Shared& shared,
              const base::Context& leave = base::Context::Background());

}  // namespace vantrel::service
