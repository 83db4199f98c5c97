#pragma once

// A job container that a stopped runner left on the daemon, as the next
// start of the runner finds it and takes it up again (Runner::Adopt).

#include <cstdint>
#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "runner/docker/client.h"
#include "runner/outputmarks.h"
#include "runner/remote.h"
#include "runner/runner.h"
#include "sys/process_runner.h"

namespace vantrel::runner {

// What the daemon holds of one container.
struct ContainerRecord {
  std::string id;
  std::string runner;  // the value of its runner label; empty without one
  std::string status;  // "created", "running", "exited", ...
  int64_t exit_code = 0;
  base::Time started_at;   // zero when it never started
  base::Time finished_at;  // zero while it has not ended
  // Its environment as it was created with. Holds the job's variables,
  // secrets among them: kept in memory only.
  std::map<std::string, std::string> env;
};

// The daemon's record of the container `name` (a name or an ID), under
// `ctx`. Fails with the client's error, also when there is no such
// container, or "container record: <why>" when the answer does not read.
base::Result<ContainerRecord> InspectContainer(const base::Context& ctx, const docker::Client& docker,
                                               const std::string& name);

// The record a restarted runner needs to take up job `payload.JobID`.
struct AdoptedJob {
  // What the steps after the container read of the payload: JobID,
  // RepoID and of the job record ID, ArtifactPaths, CachePaths, CacheKey
  // and as many Services as it has; and Mask, the secrets to mask.
  RemotePayload payload;
  StartedContainer started;   // its container, network and services as they started
  ContainerRecord container;  // the container as the daemon has it now: this runner's
  LogResume resume;           // where the log the server has ends
};

// Detail of an error that says the adopted job could not be followed to
// its end: its container or its log went while it was followed.
struct AdoptionFailedDetail : base::ErrorDetail {};
bool AdoptionFailed(const base::Error& err);

}  // namespace vantrel::runner
