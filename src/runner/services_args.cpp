/*
 * Derives a job's Docker names purely from its ID and a service's index, so equal inputs give
 * equal names, and fills the description from which docker::ServiceRunInvocation builds the start.
 */
#include "runner/services_args.h"

#include "base/format.h"

namespace vantrel::runner {

std::string serviceNetworkName(int64_t job_id) { return base::Format("vantrel-%d", job_id); }

// Job 7's third service, index 2, becomes "vantrel-svc-7-2"; the index keeps services sharing an
// image apart.
std::string serviceContainerName(int64_t job_id, size_t index) {
  return base::Format("vantrel-svc-%d-%d", job_id, index);
}

docker::Invocation serviceRunInvocation(const std::string& container, const std::string& network,
                                        const std::string& runner_id, const Service& service) {
  docker::ServiceRun run;
  run.container = container;
  run.network = network;
  run.alias = service.Alias;
  run.vars.assign(service.Variables.begin(), service.Variables.end());
  run.entrypoint = service.Entrypoint;
  run.image = service.Name;
  run.command = service.Command;
  return docker::ServiceRunInvocation(run, runner_id);
}

}  // namespace vantrel::runner
