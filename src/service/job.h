#pragma once

// The life of one job on the runner, from the payload to the final report:
// cancellation and time limit, log streaming, the executor, the artifact
// upload, the report to the server, the tracker and the clean-up.

#include <cstdint>
#include <string>

#include "base/context.h"
#include "forge/api.h"
#include "runner/remote.h"
#include "runner/shared.h"
#include "runnercfg/settings.h"
#include "service/deps.h"
#include "service/joblife.h"
#include "service/metrics/metrics.h"
#include "sys/process_runner.h"

namespace vantrel::service {

// The final message of a job that the runner's own stop (SIGTERM, the
// end of `--once`) cut off; a job the stop does not reach (DoNotInterrupt)
// ends as it would have. Distinct from recovery's kStoppedMessage, which
// names a runner that ended without reporting.
inline constexpr const char* kStopMessage = "runner_system_failure: the runner was stopped while the job ran";

// The time limit from the payload and the runner's own maximum.
JobLimit timeLimit(const runner::RemotePayload& payload, const runnercfg::Settings& settings);

// The tracker's entry of the job in `payload`: its name, project, pipeline,
// image and URL.
runnercfg::JobInfo jobInfo(const runner::RemotePayload& payload);

// <work_dir>/work/<job_id>: the job's workspace.
std::string jobWorkspace(const std::string& work_dir, int64_t job_id);

// Runs one job to its final report. Never fails: every outcome ends in a
// report to the server and lines in the service log, but for a job whose
// container `leave` leaves running (a restart that keeps jobs), which the
// next start takes up again from the records the job keeps in its spool
// directory (adoptrecord.h). The job, its log bytes and its outcome count
// in `metrics`. Docker and git run through `shared`, which the job shares
// with every other job of the service.
void runJob(const base::Context& shutdown, forge::Api& c, const Deps& deps,
            const runner::RemotePayload& payload, metrics::Registry& metrics, const runner::Shared& shared,
            const base::Context& leave = base::Context::Background());

// Clones `url` into `dir` with the runner token sent as an HTTP header
// through git's configuration environment (never on the command line),
// and only when `url` has the origin of the forge's own URL. `url` must be
// http or https (http::CheckURL; else "clone URL <url>: <reason>");
// redirects are refused, not followed. User information in `url`
// ("user:password@", percent-encoded) is taken out before git sees the
// address and goes, decoded, as Basic authentication to the address's
// origin through the same environment, in the token's place; so neither
// git's command lines nor the workspace's remote.origin.url carry it
// (http::SplitUserInfo's refusals fail as "clone URL <redacted>: <reason>").
// On failure the error is git's output, trimmed, with the token and the
// credentials masked.
base::Error cloneRepo(const base::Context& ctx, const config::Config& cfg, const std::string& url,
                      const std::string& dir, const sys::ProcessRunner& procs);

}  // namespace vantrel::service
