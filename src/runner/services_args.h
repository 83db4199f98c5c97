#pragma once

// Names and the `docker run` argument list of a job's service containers.
//
// A job with services gets a private network "vantrel-<job>"; its services
// run on it as "vantrel-svc-<job>-<index>" (index 0-based in list order),
// each also reachable by its alias when it has one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "runner/docker/run_args.h"
#include "runner/remote.h"

namespace vantrel::runner {

// "vantrel-<job>": the private network of a job with services.
std::string serviceNetworkName(int64_t job_id);

// "vantrel-svc-<job>-<index>": the container of the job's service `index`.
std::string serviceContainerName(int64_t job_id, size_t index);

// The detached start of one service as container `container` (its
// serviceContainerName, or that with a suffix, see JobNames) on `network`
// (a name or an ID): docker::ServiceRunInvocation (run_args.h) of the
// service's alias, variables, entry point and command. The image is
// `service.Name`, which must already be the resolved reference.
docker::Invocation serviceRunInvocation(const std::string& container, const std::string& network,
                                        const std::string& runner_id, const Service& service);

}  // namespace vantrel::runner
