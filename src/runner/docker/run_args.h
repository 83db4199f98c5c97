#pragma once

// The `docker run` invocations of the runner's containers: the job
// container, a job's service containers and the container that hands a
// workspace back. Each builder names the place where the variables' "-e"
// flags go (Invocation::env_at) while it builds the list; nothing else
// counts positions in it. Every container carries the runner label of
// `runner_id` (docker.h). Pure functions, safe from any thread.

#include <string>
#include <vector>

#include "runner/docker/docker.h"

namespace vantrel::runner::docker {

// The job container: the workspace mounted at /workspace (also the
// working directory), the operator's limits, and the job's script run by
// "sh" in place of the image's entry point.
struct JobRun {
  std::string container;
  std::string network;  // a name or an ID
  std::string workspace;
  std::vector<std::string> limits;  // the operator's resource limits, as `docker run` options
  bool pull_never = false;          // "--pull never": the pull policy "never"
  std::string image;
  std::string script;   // the script's path inside the container
  std::string cidfile;  // where the client writes the container's ID; empty: nowhere
};

// The arguments (the program name not included), in this order:
//
//   run [--cidfile <cidfile>] --name <container> --label vantrel.runner=<runner_id>
//       --network <network> -v <workspace>:/workspace -w /workspace <limits>...
//       [--pull never] [-e <name>...] --entrypoint sh <image> <script>
//
// No "--rm": the container stays until its log was checked against what
// the client passed on; the runner removes it. Variables appear by name
// only, in the order given.
std::vector<std::string> JobRunArgs(const JobRun& run, const std::string& runner_id,
                                    const std::vector<std::string>& var_names);

// The invocation of JobRunArgs with `vars` passed as Client::Run passes
// variables (their flags where JobRunArgs puts the names).
Invocation JobRunInvocation(const JobRun& run, const std::string& runner_id, std::vector<Var> vars);

// One service container of a job:
//
//   run -d --name <container> --label vantrel.runner=<runner_id>
//       --network <network> [--network-alias <alias>]
//       -e <name>... [--entrypoint <entrypoint[0]>]
//       -- <image> <entrypoint[1:]>... <command>...
//
// The "-e" flags carry variable names only: they are the invocation's
// `vars` (inserted at `env_at`), whose values reach Docker through the
// client's environment. The "--" keeps an image text from the server from
// ever being read as a Docker option; option values (name, alias,
// entrypoint) are separate arguments after their option, which the client
// always takes as values.
struct ServiceRun {
  std::string container;
  std::string network;  // a name or an ID
  std::string alias;    // empty: none
  std::vector<Var> vars;
  std::vector<std::string> entrypoint;
  std::string image;  // the resolved reference
  std::vector<std::string> command;
};
Invocation ServiceRunInvocation(const ServiceRun& run, const std::string& runner_id);

// The container that hands a workspace back to the runner's user: the
// job's `image` (never pulled) as root with only `workspace` mounted, no
// network and only the capabilities chown needs, running
//   chown -R -h <owner> /workspace
// named "<container>-chown" and removed after (the program name not
// included). "--user 0:0": the image may name another user, who could not
// chown. "--" keeps the image from being read as an option, whatever it
// holds.
std::vector<std::string> ReclaimArgs(const std::string& runner_id, const std::string& image,
                                     const std::string& container, const std::string& workspace,
                                     const std::string& owner);
// The invocation of ReclaimArgs; its error text is the combined output.
Invocation ReclaimInvocation(const std::string& runner_id, const std::string& image,
                             const std::string& container, const std::string& workspace,
                             const std::string& owner);

}  // namespace vantrel::runner::docker
