#include "runner/services.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "runner/owned.h"
#include "runner/services_args.h"

namespace vantrel::runner {

namespace {

// Removing containers and the network gets this long, whatever happened
// to the job.
constexpr auto kRemoveTimeout = std::chrono::seconds(30);

// What a start has created, or may have created, in creation order.
struct Created {
  const docker::Client* docker = nullptr;
  std::string network;                  // empty: none
  std::string network_id;               // empty: not known (the creation did not report it)
  std::vector<std::string> containers;  // start order
};

// Force-removes the containers in order, then the network, each only when
// it carries this runner's label (a start that lost a race for a name must
// not remove the winner's object), ignoring every outcome. Runs under its
// own limit, also when `job_ctx` is done.
void removeCreated(const base::Context& job_ctx, const Created& created) {
  auto [ctx, cancel] = base::CancelOnExit::Wrap(
      base::Context::WithTimeout(base::Context::WithoutCancel(job_ctx), kRemoveTimeout));
  // A stop called a second time has nothing left: no client either.
  if (created.docker == nullptr) return;
  for (const auto& name : created.containers) {
    removeOwned(ctx, *created.docker, {ObjectKind::kContainer, name});
  }
  // By its ID when known: another runner's network of the same name may
  // exist beside it, and then the name alone finds neither.
  if (!created.network_id.empty()) {
    (void)created.docker->RemoveNetwork(ctx, created.network_id);
  } else if (!created.network.empty()) {
    removeOwned(ctx, *created.docker, {ObjectKind::kNetwork, created.network});
  }
}

// The stop operation over `created`; only its first call removes anything.
StopServices stopOperation(const base::Context& job_ctx, Created created) {
  auto state = std::make_shared<Created>(std::move(created));
  return [job_ctx, state] {
    Created once = std::exchange(*state, Created{});
    removeCreated(job_ctx, once);
  };
}

// `err` marked NameTakenDetail.
base::Error taken(base::Error err) {
  return base::Error(err.Message(), std::make_shared<NameTakenDetail>(), err);
}

// `err` of a creation of `object` that created nothing, as it stands, or
// marked NameTakenDetail when the creation lost the name to something not
// of this runner: it holds the name now, or the daemon's refusal says so
// (the holder may be gone again by now).
base::Error markTaken(const base::Context& ctx, const Created& created, const JobObject& object,
                      base::Error err) {
  if (holderOf(ctx, *created.docker, object) != Holder::kOther && !NameRefused(err.Message())) {
    return err;
  }
  return taken(std::move(err));
}

base::Error networkError(const base::Error& err) {
  // Fixed text: do not reword.
  return base::Errorf("runner_system_failure: docker network: %w", err);
}

bool isHexID(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

base::Result<StartedServices> startServices(const base::Context& ctx, const docker::Client& docker,
                                            const Job& job, const JobNames& names) {
  Created created;
  created.docker = &docker;
  const std::string& network = names.network;
  if (ctx.Done()) return networkError(ctx.Err());
  if (names.services.size() != job.Services.size()) {
    return networkError(base::Error("the job's names do not match its services"));
  }
  // Leftovers of an earlier run of this runner go (containers first: a
  // network with containers on it cannot be removed); anything else of
  // these names stops the start before it creates anything.
  for (const auto& name : names.services) {
    if (auto err = makeWay(ctx, docker, {ObjectKind::kContainer, name}); !err.ok()) return err;
  }
  if (auto err = makeWay(ctx, docker, {ObjectKind::kNetwork, network}); !err.ok()) return err;
  auto made = docker.CreateNetwork(ctx, network);
  if (!made) {
    // A client killed by the cancellation may have created the network all
    // the same.
    if (ctx.Done()) {
      created.network = network;
      removeCreated(ctx, created);
    }
    return markTaken(ctx, created, {ObjectKind::kNetwork, network}, networkError(made.error()));
  }
  created.network = network;
  std::string made_id(base::TrimSpace(*made));
  // Podman's `network create` prints the new network's name; its ID comes
  // from an inspection by that name.
  if (docker.KnownFlavour() == docker::Flavour::kPodman && made_id == network) {
    auto inspected = docker.InspectNetwork(ctx, network);
    std::string line = inspected ? std::string(base::TrimSpace(*inspected)) : std::string();
    made_id = line.substr(0, line.find(' '));  // "<ID> <runner label>"
  }
  created.network_id = made_id;
  if (!isHexID(created.network_id)) {
    created.network_id.clear();
    removeCreated(ctx, created);
    return networkError(base::Errorf("unexpected network ID %q", made_id));
  }
  // Docker's check that a network name is free is not atomic: another
  // runner may have created a network of this name at the same moment, and
  // a name that two networks carry fails every container start on either.
  // Unless the name picks this network alone, it goes again and the start
  // fails as taken (both runners may back off; each then uses its own
  // suffixed names).
  if (HolderID(ctx, docker, {ObjectKind::kNetwork, network}) != created.network_id) {
    removeCreated(ctx, created);
    return taken(networkError(base::Errorf("network %s was created by another at the same moment", network)));
  }
  for (size_t i = 0; i < job.Services.size(); ++i) {
    const Service& service = job.Services[i];
    // Remembered before the start: a start that fails half-way (the
    // container created but its entry point not startable, or the client
    // killed by the cancellation) can leave the container behind.
    created.containers.push_back(names.services[i]);
    auto out = docker.Run(
        ctx, serviceRunInvocation(names.services[i], created.network_id, docker.RunnerID(), service));
    if (!out) {
      removeCreated(ctx, created);
      // Fixed text: do not reword.
      return markTaken(ctx, created, {ObjectKind::kContainer, names.services[i]},
                       base::Errorf("runner_system_failure: service %s: %w", service.Name, out.error()));
    }
  }
  return StartedServices{network, created.network_id, stopOperation(ctx, std::move(created))};
}

StopServices StopStartedServices(const docker::Client& docker, const std::string& network,
                                 const std::string& network_id, const std::vector<std::string>& services) {
  Created created;
  created.docker = &docker;
  created.network = network;
  created.network_id = isHexID(network_id) ? network_id : "";
  created.containers = services;
  return stopOperation(base::Context::Background(), std::move(created));
}

}  // namespace vantrel::runner
