#include "runner/services.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "runner/docker.h"
#include "runner/owned.h"
#include "runner/services_args.h"

namespace vantrel::runner {

namespace {

// Removing containers and the network gets this long, whatever happened
// to the job.
constexpr auto kRemoveTimeout = std::chrono::seconds(30);

// What a start has created, or may have created, in creation order.
struct Created {
  std::string docker;
  std::string runner_id;
  std::string network;                  // empty: none
  std::vector<std::string> containers;  // start order
};

base::Error runDocker(const base::Context& ctx, const std::string& program, std::vector<std::string> args) {
  docker::Invocation inv;
  inv.program = program;
  inv.args = std::move(args);
  auto out = docker::Run(ctx, inv);
  return out.error();
}

// Force-removes the containers in order, then the network, each only when
// it carries this runner's label (a start that lost a race for a name must
// not remove the winner's object), ignoring every outcome. Runs under its
// own limit, also when `job_ctx` is done.
void removeCreated(const base::Context& job_ctx, const Created& created) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::WithoutCancel(job_ctx), kRemoveTimeout);
  for (const auto& name : created.containers) {
    removeOwned(ctx, created.docker, created.runner_id, {ObjectKind::kContainer, name});
  }
  if (!created.network.empty()) {
    removeOwned(ctx, created.docker, created.runner_id, {ObjectKind::kNetwork, created.network});
  }
  cancel();
}

// The stop operation over `created`; only its first call removes anything.
StopServices stopOperation(const base::Context& job_ctx, Created created) {
  auto state = std::make_shared<Created>(std::move(created));
  return [job_ctx, state] {
    Created once = std::exchange(*state, Created{});
    removeCreated(job_ctx, once);
  };
}

base::Error networkError(const base::Error& err) {
  return base::Errorf("runner_system_failure: docker network: %w", err);
}

}  // namespace

base::Result<StartedServices> startServices(const base::Context& ctx, const std::string& docker, const Job& job,
                                            const std::string& runner_id) {
  Created created;
  created.docker = base::IsBlank(docker) ? "docker" : docker;
  created.runner_id = runner_id;
  const std::string network = serviceNetworkName(job.ID);
  if (ctx.Done()) return networkError(ctx.Err());
  // Leftovers of an earlier run of this runner go (containers first: a
  // network with containers on it cannot be removed); anything else of
  // these names stops the start before it creates anything.
  for (size_t i = 0; i < job.Services.size(); ++i) {
    JobObject container{ObjectKind::kContainer, serviceContainerName(job.ID, i)};
    if (auto err = makeWay(ctx, created.docker, runner_id, container)) return err;
  }
  if (auto err = makeWay(ctx, created.docker, runner_id, {ObjectKind::kNetwork, network})) return err;
  if (auto err = runDocker(ctx, created.docker, docker::NetworkCreateArgs(network, runner_id))) {
    // A client killed by the cancellation may have created the network all
    // the same.
    if (ctx.Done()) {
      created.network = network;
      removeCreated(ctx, created);
    }
    return networkError(err);
  }
  created.network = network;
  for (size_t i = 0; i < job.Services.size(); ++i) {
    const Service& service = job.Services[i];
    // Remembered before the start: a start that fails half-way (the
    // container created but its entry point not startable, or the client
    // killed by the cancellation) can leave the container behind.
    created.containers.push_back(serviceContainerName(job.ID, i));
    auto out = docker::Run(ctx, serviceRunInvocation(created.docker, job.ID, i, network, runner_id, service));
    if (!out) {
      removeCreated(ctx, created);
      return base::Errorf("runner_system_failure: service %s: %w", service.Name, out.error());
    }
  }
  return StartedServices{network, stopOperation(ctx, std::move(created))};
}

}  // namespace vantrel::runner
