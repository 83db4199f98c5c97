/*
 * Builds the names and the client invocation for service containers without starting anything. The
 * order of arguments carries meaning: options first, then "--", the image and what the container
 * runs.
 */
#include "runner/services_args.h"

#include "base/format.h"
#include "base/strings.h"

namespace vantrel::runner {

std::string serviceNetworkName(int64_t job_id) { return base::Format("vantrel-%d", job_id); }

std::string serviceContainerName(int64_t job_id, size_t index) {
  return base::Format("vantrel-svc-%d-%d", job_id, index);
}

docker::Invocation serviceRunInvocation(const std::string& docker, const std::string& container,
                                        const std::string& network, const std::string& runner_id,
                                        const Service& service) {
  docker::Invocation inv;
  inv.program = base::IsBlank(docker) ? "docker" : docker;
  inv.args = {"run",       "-d",   "--name", container, "--label", docker::RunnerLabel(runner_id),
              "--network", network};
  if (!service.Alias.empty()) {
    inv.args.push_back("--network-alias");
    inv.args.push_back(service.Alias);
  }
  // Taken before "--entrypoint" and "--", so that the variable flags inserted here still count as
  // options: index 8 without an alias, 10 with one.
  inv.env_at = inv.args.size();
  inv.vars.assign(service.Variables.begin(), service.Variables.end());
  // The option takes a single program, so the rest follows the image: {"sh", "-c"} with command
  // {"x"} gives "--entrypoint sh -- <image> -c x".
  if (!service.Entrypoint.empty()) {
    inv.args.push_back("--entrypoint");
    inv.args.push_back(service.Entrypoint.front());
  }
  inv.args.push_back("--");
  inv.args.push_back(service.Name);
  if (!service.Entrypoint.empty()) {
    inv.args.insert(inv.args.end(), service.Entrypoint.begin() + 1, service.Entrypoint.end());
  }
  inv.args.insert(inv.args.end(), service.Command.begin(), service.Command.end());
  inv.error_text = docker::ErrorText::kStderr;
  return inv;
}

}  // namespace vantrel::runner
