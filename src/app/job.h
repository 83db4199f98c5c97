#pragma once

#include "app/client.h"
#include "base/context.h"
#include "runner/remote.h"

namespace vantrel::app {

// Runs one job the server handed out and reports its final status. Returns
// when the job has ended and the report was sent (or failed).
void runJob(const base::Context& ctx, client& c, const runner::RemotePayload& payload);

// Reports a job's final status with its own 60-second limit, independent
// of the job's and the service's cancellation.
base::Error finishJob(client& c, int64_t job_id, const std::string& status, const std::string& message);

}  // namespace vantrel::app
