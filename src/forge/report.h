#pragma once

// The end of a job on the server: the rest of its log, then its final
// report, both retried for a bounded time.

#include <string>

#include "base/context.h"
#include "base/log.h"
#include "forge/api.h"
#include "forge/logstream.h"
#include "spool/jobrecord.h"

namespace vantrel::forge {

// Reports a job's final status once, with its own 60-second limit,
// independent of the job's and the service's cancellation.
base::Error FinishJob(Api& c, int64_t job_id, const std::string& status, const std::string& message);

// Sends what `streamer`'s spool still holds (LogStreamer::Drain), then,
// unless `record` says the server has it already, the final report of
// `record` (retried like the log; every failed attempt writes the ERROR
// line "finish" to `log`). A job the server no longer knows counts as delivered.
// When both arrived, the job's spool directory `spool_dir` is removed;
// otherwise it stays with the record brought up to date, so that the next
// start of the runner delivers the rest. Returns whether the final report
// reached the server.
bool DeliverEnd(const base::Context& shutdown, Api& c, base::Logger& log, LogStreamer& streamer,
                const std::string& spool_dir, spool::JobRecord record,
                base::DeadlineClock::time_point deadline);

}  // namespace vantrel::forge
