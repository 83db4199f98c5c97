#pragma once

// The Docker command-line client's argument lists and the rules every
// invocation follows. Every argument list the runner passes is built in
// this module (here and in run_args.h), and every invocation goes through
// one docker::Client (client.h), which follows the same rules:
//
// - arguments go as a list, never through a shell;
// - a container variable appears on the command line by name only
//   ("-e NAME"); its value travels in the client's environment, which is
//   the runner's own with NAME=value laid over it (a name the runner's
//   environment holds too takes the variable's value). Names the client
//   or the dynamic loader read themselves (ClientReservedName) would
//   change how the client itself runs, so those go through an env file
//   instead: "--env-file <pipe>", a pipe the client reads as a file
//   ("/dev/fd/3" on POSIX systems, a private named pipe on Windows), so
//   their values are neither in the client's environment nor ever on
//   disk. Such a name cannot carry a multi-line value (an env file is one
//   line per variable);
// - every container and network the runner creates carries the label
//   "vantrel.runner=<runner id>" (runnerid.h), so that runners sharing a
//   daemon tell their objects apart; every preset image it builds carries
//   kPresetLabel, which the dangling-image prune leaves alone;
// - the client runs under a Context; when it is done the client is killed
//   and the call fails;
// - a call fails when the client could not start, exited non-zero or was
//   killed; the error text is the chosen output trimmed, or the process
//   error's own message ("exit status 1") when that is empty.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sys/process.h"

namespace vantrel::runner::docker {

// Which client the configured program is. Podman's docker-compatible
// client takes the same invocations as Docker's except where noted at the
// argument lists below; Docker's stay exactly as they are.
enum class Flavour { kDocker, kPodman };
std::string_view FlavourName(Flavour f);  // "docker", "podman"

// The flavour a "--version" line names: "podman version 4.3.1" (also
// behind a "docker" wrapper such as Debian's podman-docker) is Podman,
// anything else ("Docker version 28.2.2, build …") Docker.
Flavour ParseFlavour(std::string_view version_line);
std::vector<std::string> VersionArgs();  // "--version"

// The Docker client's argument lists.
// The reachability probe. Podman's `info` has no ServerVersion.
std::vector<std::string> InfoArgs(Flavour f);
std::vector<std::string> InspectArgs(const std::string& ref);    // ID and repository digests
std::vector<std::string> InspectIDArgs(const std::string& ref);  // existence check
std::vector<std::string> PullArgs(const std::string& image);
std::vector<std::string> BuildArgs(const std::string& ref, const std::string& context_dir);
std::vector<std::string> NetworkCreateArgs(const std::string& name, const std::string& runner_id);
std::vector<std::string> NetworkRmArgs(const std::string& name);
// Podman's `rm -f` waits the container's stop timeout (10 s) for a
// process that ignores SIGTERM; "-t 0" kills at once, as Docker does.
std::vector<std::string> RmArgs(const std::string& name, Flavour f);
std::vector<std::string> ImageRmArgs(const std::string& image);
// The dangling-image prune: every dangling image created more than
// `older_than` ago (none younger; all of them when it is zero or less),
// except images with kPresetLabel.
std::vector<std::string> ImagePruneArgs(std::chrono::seconds older_than);
// "<ID> <value of the runner label>" of one container or network, by name.
// The label value reads "<no value>" when the object has no such label.
std::vector<std::string> ContainerInspectArgs(const std::string& name);
// The daemon's own log of a container: its standard output on the
// client's, its standard error on the client's.
std::vector<std::string> LogsArgs(const std::string& name);
std::vector<std::string> NetworkInspectArgs(const std::string& name);
// The daemon's JSON record of one container (ID, labels, environment,
// state), by name or ID.
std::vector<std::string> ContainerRecordArgs(const std::string& name);
// The daemon's log of a container from its start, followed until the
// container ends.
std::vector<std::string> LogsFollowArgs(const std::string& id);
// Waits for a container to end and prints its exit status.
std::vector<std::string> WaitArgs(const std::string& id);
// Starts a created container, detached.
std::vector<std::string> StartArgs(const std::string& id);
// Full IDs, one per line, of every container (running or not) or network
// carrying this runner's label.
std::vector<std::string> LabelledContainersArgs(const std::string& runner_id);
// Podman's "-q" lists network names, not IDs.
std::vector<std::string> LabelledNetworksArgs(const std::string& runner_id, Flavour f);
// Whether the daemon runs rootless: Podman answers Host.Security.Rootless
// ("true"); Docker lists "name=rootless" among its security options.
std::vector<std::string> PodmanRootlessArgs();
std::vector<std::string> SecurityOptionsArgs();

// What the daemon can enforce of the job limits (--cpus, --memory,
// --pids-limit). Rootless Podman on cgroup v1, or on v2 without delegated
// controllers, takes the flags and ignores them.
struct LimitSupport {
  bool cpus = true;
  bool memory = true;
  bool pids = true;
  bool operator==(const LimitSupport&) const = default;
  // The settings ("cpus", "memory_mb", "pids_limit") the daemon ignores.
  std::vector<std::string> NotEnforced() const;
};
std::vector<std::string> LimitSupportArgs(Flavour f);
// Reads the output of LimitSupportArgs(f).
LimitSupport ParseLimitSupport(Flavour f, std::string_view out);

// The label that names the runner owning a container or network.
inline constexpr const char* kRunnerLabel = "vantrel.runner";
// The label of every preset image the runner builds. Such an image is
// untagged, and so dangling, for a moment at the end of its build: the
// dangling-image prune of any runner on the daemon leaves images with this
// label alone, so that it never deletes another runner's build in flight.
// (A built preset is never dangling afterwards: its tag names its
// Dockerfile's digest, so it is never moved to another image.)
inline constexpr const char* kPresetLabel = "vantrel.preset";
// "vantrel.runner=<runner_id>", the value of "--label" and of a label filter.
std::string RunnerLabel(const std::string& runner_id);

// Which output makes up the error text of a failed call.
enum class ErrorText { kStderr, kCombined };

using Var = std::pair<std::string, std::string>;

// One call of the client, for Client::Run and Client::RunToExit: the
// argument list (from this module's builders) and how its outcome is read.
struct Invocation {
  std::vector<std::string> args;
  // Container variables; their "-e NAME" flags are inserted at args[env_at],
  // a place the list's builder names while it builds the list.
  std::vector<Var> vars;
  size_t env_at = 0;
  ErrorText error_text = ErrorText::kStderr;
  // When set, standard output and standard error stream here (merged)
  // instead of being captured.
  sys::Writer stream;
  // When set beside `stream`, standard error streams here instead, apart
  // from standard output.
  sys::Writer stream_err;
};

// The error Client::Run reports for `exit` of `inv`; no error for a clean
// exit 0.
base::Error ExitError(const Invocation& inv, const sys::Exit& exit);

// The invocation of LogsArgs(name), to be given its streams.
Invocation LogsInvocation(const std::string& name);

// True when `name` is read by the client or the loader themselves and so
// must not be set in the client's environment by a job.
bool ClientReservedName(std::string_view name);

// Whether the container variable `name`=`value` can reach the container
// as it is; Client::Run and Client::RunToExit refuse one that cannot, before the client
// starts, and a job's are checked with this before anything of it runs.
// A name must be non-empty UTF-8 without "=", control characters
// (line breaks, NUL, tab), white space, a byte-order mark or "*": in an
// env file a line break would start a line of its own, where a bare name
// makes the client copy its own environment's value of that name into
// the container; the client trims or refuses white space there; Podman
// reads "NAME*" (also after "-e") as every variable of its environment
// whose name begins so. A value must hold no NUL (a process environment
// ends an entry there) and, when it goes through the env file
// (ClientReservedName), no line break and nothing but UTF-8. The error
// names the variable with %q: `variable "A\nB": not a valid name (it
// holds a line break)`, "variable DOCKER_HOST: a multi-line value cannot be
// passed to the container".
base::Error CheckVariable(std::string_view name, std::string_view value);

// The error text of a failed process: "exit status N", "signal: killed".
std::string ProcessErrorText(const sys::Exit& exit);

}  // namespace vantrel::runner::docker
