#pragma once

// The end of a job on the server: the rest of its log, then its final
// report, both retried for a bounded time; and, at start-up, the same for
// the jobs that a stopped runner left in its data directory.

#include <string>
#include <vector>

#include "app/client.h"
#include "app/jobrecord.h"
#include "app/jobset.h"
#include "app/logstream.h"
#include "base/context.h"

namespace vantrel::app {

// The final message of a job whose runner stopped before it could say more.
inline constexpr const char* kStoppedMessage = "the runner stopped while the job was running";

// Reports a job's final status once, with its own 60-second limit,
// independent of the job's and the service's cancellation.
base::Error finishJob(client& c, int64_t job_id, const std::string& status, const std::string& message);

// Sends what `streamer`'s spool still holds (logStreamer::drain), then,
// unless `record` says the server has it already, the final report of
// `record` (retried like the log; every failed attempt writes the ERROR
// line "finish"). A job the server no longer knows counts as delivered.
// When both arrived, the job's spool directory `spool_dir` is removed;
// otherwise it stays with the record brought up to date, so that the next
// start of the runner delivers the rest. Returns whether the final report
// reached the server.
bool deliverEnd(const base::Context& shutdown, client& c, logStreamer& streamer, const std::string& spool_dir,
                jobRecord record, base::Clock::time_point deadline);

// Delivers the end of every job that a stopped runner left in `dirs`
// (spool directories as spoolDirs lists them): its remaining log lines and
// its final report, which is the recorded status or "failed" with
// kStoppedMessage when none was recorded. Each job is held in `running`
// meanwhile (a job in it already is skipped). Directories that hold
// neither a record nor a job number as their name are removed. Stops
// retrying at `deadline` or on `shutdown`; what was not delivered stays
// for the next start.
void recoverJobs(const base::Context& shutdown, client& c, jobSet& running, const std::vector<std::string>& dirs,
                 base::Clock::time_point deadline);

}  // namespace vantrel::app
