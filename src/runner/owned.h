#pragma once

// The containers and networks this runner owns on a Docker daemon that it
// may share with other runners (of this forge or of others) and with
// whatever else the host runs. An object is this runner's when it carries
// the label "vantrel.runner=<runner id>" (runner/docker/runnerid.h); the runner removes
// only such objects, and finds them by label or by name and label, never
// by name alone.

#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "runner/claims.h"
#include "runner/docker/client.h"

namespace vantrel::runner {

// Detail of an error caused by a name that is held by an object not of
// this runner (another runner's, or one without the runner label).
struct NameTakenDetail : base::ErrorDetail {};

// True when `err` or an error it wraps carries NameTakenDetail.
bool NameTaken(const base::Error& err);

// True when `client_output`, the output of a Docker client that created
// nothing, says the daemon refused a name: a container name in use, or a
// network name that two networks carry (another runner created one of
// that name at the same moment). Only the daemon speaks in the output of
// a client that created nothing, so the text is not a job's.
bool NameRefused(std::string_view client_output);

// Who holds a container or network name on the daemon.
enum class Holder { kNobody, kThisRunner, kOther };

// The holder of `object.name`, looked up with `docker` under `ctx`, for
// the runner of docker.RunnerID(). A lookup that fails for any reason counts as kNobody (as in
// makeWay).
Holder holderOf(const base::Context& ctx, const docker::Client& docker, const JobObject& object);

// The full ID of the container or network named `object.name`; empty when
// there is none, when the name does not pick one (two networks of that
// name), or when the lookup fails.
std::string HolderID(const base::Context& ctx, const docker::Client& docker, const JobObject& object);

// The names job `job` uses on the daemon, and way made for its job
// container. The names are the plain ones when every one of them is free
// or held by this runner (a leftover); otherwise, when any one is held by
// an object that is not this runner's, all of them with
// nameSuffix(docker.RunnerID()) behind. Way is then made for the job
// container of the names chosen, as makeWay does, on the look already
// taken at a plain name; the network's and the services' leftovers are
// startServices' to remove. The looks at the plain names run side by
// side. Another runner may still take a plain name between this look and
// the creation: the creation then fails with NameTaken, and the caller
// starts over once with the suffixed names. `err` is makeWay's.
struct PlacedNames {
  JobNames names;
  base::Error err;
};
PlacedNames placeJob(const base::Context& ctx, const docker::Client& docker, const Job& job);

// Makes way for a container or network `object` that a job is about to
// create, with `docker`, under `ctx`. The caller holds
// the object's claim (claims.h), so no job of this process uses it.
//   - no object of that name: nothing to do;
//   - one that carries this runner's label: a leftover of an earlier run
//     of this runner; it is force-removed. Fails with
//     "runner_system_failure: cannot remove leftover <kind> <name>: <why>"
//     when that removal fails;
//   - one without the label, or with another runner's: left as it is, and
//     the call fails with "runner_system_failure: <kind> <name> already
//     exists and does not belong to this runner", which carries
//     NameTakenDetail.
// An inspection that fails for any reason counts as "no object": the
// creation that follows then fails with Docker's own message, and nothing
// is removed.
base::Error makeWay(const base::Context& ctx, const docker::Client& docker, const JobObject& object);

// Force-removes the container or network named `object.name` when it
// carries this runner's label; leaves any other object of that name alone.
// Runs under `ctx`; the outcome is ignored.
void removeOwned(const base::Context& ctx, const docker::Client& docker, const JobObject& object);

// Force-removes the container with the ID `id`, one this runner's
// own `docker run` created (its ID file says so), without a look at its
// label first. An `id` that is not a hex ID is ignored. Runs under
// `ctx`; the outcome is ignored.
void removeOwnContainer(const base::Context& ctx, const docker::Client& docker, const std::string& id);

// Removes every container (running or not) and then every network that
// carries this runner's label, whatever its name. For start-up, before the
// runner takes any job: a runner killed mid-job leaves its job and service
// containers and job networks behind. Objects of other runners, and
// unlabelled ones, are never touched. Runs under `ctx`.
//
// Tries every object even when one fails, and fails with the first
// failure: "leftovers: list containers: <why>", "leftovers: remove
// container <ID>: <why>", and the same with "networks" / "network".
base::Error RemoveLeftovers(const base::Context& ctx, const docker::Client& docker);
// The same, leaving alone the objects whose full ID is in `keep` (those of
// the jobs the start adopts).
base::Error RemoveLeftovers(const base::Context& ctx, const docker::Client& docker,
                            const std::set<std::string>& keep);

}  // namespace vantrel::runner
