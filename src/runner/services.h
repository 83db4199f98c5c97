#pragma once

// Service containers: the databases, brokers and second servers a job asks
// for, run detached beside the job's own container on a private network
// for the length of the job.

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "runner/claims.h"
#include "runner/docker/client.h"
#include "runner/remote.h"

namespace vantrel::runner {

// Removes a job's service containers and its network. Takes no arguments,
// returns nothing, reports nothing.
using StopServices = std::function<void()>;

struct StartedServices {
  std::string network;     // the network's name
  std::string network_id;  // its ID, which the job container joins by
  StopServices stop;
};

// Creates the network `names.network` and starts every service of
// `job.Services` on it as `names.services`, detached, in list order, with
// `docker`. Each service's `Name` must
// already be the resolved image reference. Called only for a job with
// services, by a job that holds the claim of these names (claims.h).
// Nothing waits for a service to become ready. The services join the
// network by its ID: should another runner have created a network of the
// same name at the same moment (Docker's check for a taken network name is
// not atomic), neither job is confused by the other's.
//
// The network and the containers carry the label of docker.RunnerID().
// Before creating anything, a network or service container of one of
// these names that carries that label (a leftover of a killed run) is
// removed; one that does not fails the start with makeWay's error
// (owned.h), untouched.
//
// `ctx` is the job's cancellation; it bounds the network creation and each
// service start.
//
// On success returns the network's name and ID and the stop operation.
// The caller calls `stop` once, from the job's own task, after the job
// container has ended, whatever its outcome. It force-removes every
// container started (in start order), each only when it carries this
// runner's label, then the network by its ID, under a 30-second
// limit of its own that does not depend on `ctx`, so it also cleans up
// after a cancelled or timed-out job. Failures are ignored. A second call
// does nothing.
//
// On failure everything created so far has been removed (as far as the
// forced removals could). When the failure came from a name that an
// object not of this runner holds (before the start, or taken by another
// runner between the caller's choice and the creation), the error carries
// NameTakenDetail (owned.h). The error is one of
//   "runner_system_failure: docker network: <why>"
//   "runner_system_failure: service <image>: <why>"
// or one of makeWay's (owned.h), where <why> is Docker's trimmed standard error, or the process error's
// text ("exit status 125", "signal: killed") when that is empty; the
// process error stays reachable as the cause.
base::Result<StartedServices> startServices(const base::Context& ctx, const docker::Client& docker,
                                            const Job& job, const JobNames& names);

// The stop operation of services that a job of this runner started
// before a restart (an adopted job): as startServices' own, it removes the
// containers `services` in order, each only when it carries this
// runner's label, then the network by its ID `network_id` (by its
// name `network`, with the label, when the ID is empty). Nothing is
// removed when `services` and the network are empty.
StopServices StopStartedServices(const docker::Client& docker, const std::string& network,
                                 const std::string& network_id, const std::vector<std::string>& services);

}  // namespace vantrel::runner
