#pragma once

// At start-up, the end of the jobs that a stopped runner left in its data
// directory: their remaining log lines and their final reports.

#include <string>
#include <vector>

#include "base/context.h"
#include "forge/api.h"
#include "service/deps.h"
#include "service/jobset.h"
#include "spool/spool.h"

namespace vantrel::service {

// The final message of a job whose runner stopped before it could say more.
inline constexpr const char* kStoppedMessage = "the runner stopped while the job was running";

// Delivers the end of every job that a stopped runner left in `dirs`
// (spool directories as SpoolDirs lists them): its remaining log lines and
// its final report, which is the recorded status or "failed" with
// kStoppedMessage when none was recorded. Each job is held in `running`
// meanwhile (a job in it already is skipped). Directories that hold
// neither a record nor a job number as their name are removed. Stops
// retrying at `deadline` or on `shutdown`; what was not delivered stays
// for the next start. The reopened spools count their bytes in `meter`.
void RecoverJobs(const base::Context& shutdown, forge::Api& c, const Deps& deps, JobSet& running,
                 const std::vector<std::string>& dirs, base::DeadlineClock::time_point deadline,
                 spool::Meter& meter);

}  // namespace vantrel::service
