/*
 * Runs the Docker command-line client, one child process per call, and turns its exit into a
 * result or an error. The named operations pick an argument list and go through run and Run to
 * RunToExit, which places the job's variables, starts the process and counts failures.
 * DetectFlavour and ProbeLimits store what they learn under facts_mu_, and later calls build their
 * arguments from it. Flavour detection therefore belongs before the calls that read KnownFlavour,
 * which otherwise get Docker's form.
 */
#include "runner/docker/client.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "sys/fs.h"

namespace vantrel::runner::docker {

Client::Client(std::string program, std::string runner_id, const sys::ProcessRunner& procs)
    : program_(base::IsBlank(program) ? "docker" : std::move(program)),
      runner_id_(std::move(runner_id)),
      procs_(procs) {}

base::Result<sys::Exit> Client::RunToExit(const base::Context& ctx, const Invocation& inv) const {
  sys::Command cmd;
  cmd.program = program_;
  // The runner's environment with each variable laid over it: a name the
  // runner has too takes the job's value, never the runner's.
  cmd.inherit_env = true;
  std::vector<std::string> env_flags;
  std::string reserved;
  for (const auto& [name, value] : inv.vars) {
    // A name with "=" would put its value on the command line ("-e A=B"),
    // one with a line break a line of the job's choosing into the env file.
    if (auto err = CheckVariable(name, value); !err.ok()) return err;
    // A variable A with value 1 normally becomes "-e A" on the command line and "A=1" in the
    // client's environment, from where the client picks up the value. A reserved name becomes the
    // line "A=1" of the env file instead.
    if (ClientReservedName(name)) {
      reserved += name + "=" + value + "\n";
      continue;
    }
    env_flags.push_back("-e");
    env_flags.push_back(name);
    cmd.env.push_back(name + "=" + value);
  }
  // Names the client reads itself reach the container through an env file
  // that is a pipe the client reads as a file: the values stay out of the
  // client's environment and never rest on disk.
  if (!reserved.empty()) {
    auto path = sys::AddExtraInput(cmd, std::move(reserved));
    if (!path) return base::Errorf("env file: %w", path.error());
    env_flags.push_back("--env-file");
    env_flags.push_back(*path);
  }
  // The flags go in at env_at, clamped to the end of the list: args {"run", "img"} with env_at 1
  // give "run -e A img". Behind the image name they would be read as the container's command.
  size_t at = std::min(inv.env_at, inv.args.size());
  cmd.args.assign(inv.args.begin(), inv.args.begin() + static_cast<std::ptrdiff_t>(at));
  cmd.args.insert(cmd.args.end(), env_flags.begin(), env_flags.end());
  cmd.args.insert(cmd.args.end(), inv.args.begin() + static_cast<std::ptrdiff_t>(at), inv.args.end());
  // A stream takes precedence over error_text. Without a separate stream_err, both outputs are
  // merged into the one stream.
  if (inv.stream) {
    cmd.on_stdout = inv.stream;
    cmd.on_stderr = inv.stream_err;
    cmd.merge_output = !inv.stream_err;
  } else if (inv.error_text == ErrorText::kCombined) {
    cmd.merge_output = true;
  }
  auto exit = procs_.Run(ctx, cmd);
  // The early returns above for a bad variable or env file never get here and so are not counted.
  // Relaxed order is enough because the counter guards no other data.
  if (!exit || !exit->ok() || exit->killed) failures_.fetch_add(1, std::memory_order_relaxed);
  return exit;
}

base::Result<std::string> Client::Run(const base::Context& ctx, const Invocation& inv) const {
  auto exit = RunToExit(ctx, inv);
  if (!exit) return exit.error();
  if (auto err = ExitError(inv, *exit); !err.ok()) return err;
  return std::move(exit->out);
}

base::Result<std::string> Client::run(const base::Context& ctx, std::vector<std::string> args,
                                      ErrorText error_text) const {
  Invocation inv;
  inv.args = std::move(args);
  inv.error_text = error_text;
  return Run(ctx, inv);
}

Flavour Client::DetectFlavour(const base::Context& ctx) const {
  // The client runs before facts_mu_ is taken, so KnownFlavour never waits for a child process.
  auto out = run(ctx, VersionArgs());
  // An answer kept by an earlier call stays in place here, even though this call reports Docker.
  if (!out) return Flavour::kDocker;
  const Flavour f = ParseFlavour(*out);
  base::MutexLock lock(facts_mu_);
  return *(flavour_ = f);
}

Flavour Client::KnownFlavour() const {
  base::MutexLock lock(facts_mu_);
  return flavour_.value_or(Flavour::kDocker);
}

LimitSupport Client::ProbeLimits(const base::Context& ctx) const {
  // Read before the lock below, since KnownFlavour takes facts_mu_ itself. The same flavour must
  // build the query and parse its answer.
  const Flavour f = KnownFlavour();
  auto out = run(ctx, LimitSupportArgs(f));
  if (!out) return LimitSupport{};
  const LimitSupport s = ParseLimitSupport(f, *out);
  base::MutexLock lock(facts_mu_);
  return *(limits_ = s);
}

LimitSupport Client::KnownLimits() const {
  base::MutexLock lock(facts_mu_);
  return limits_.value_or(LimitSupport{});
}

bool Client::Rootless(const base::Context& ctx) const {
  base::MutexLock lock(rootless_mu_);
  if (rootless_) return *rootless_;
  // Podman's own query goes first; only when it fails are the security options searched. An answer
  // of false is kept just like true, so only two failed queries lead to another probe.
  if (auto podman = run(ctx, PodmanRootlessArgs())) {
    rootless_ = base::TrimSpace(*podman) == "true";
    return *rootless_;
  }
  if (auto options = run(ctx, SecurityOptionsArgs())) {
    rootless_ = options->find("name=rootless") != std::string::npos;
    return *rootless_;
  }
  return false;
}

std::string Client::Ping(const base::Context& ctx) const {
  // A missing program is reported from the lookup, without starting a process or spending the
  // timeout.
  auto path = procs_.LookPath(program_);
  if (!path) return path.error().Message();
  auto [probe, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(ctx, std::chrono::seconds(3)));
  // Combined output lets the returned text include what the client printed on either stream.
  auto out = run(probe, InfoArgs(KnownFlavour()), ErrorText::kCombined);
  return out.ok() ? "" : out.error().Message();
}

bool Client::Found() const { return procs_.LookPath(program_).ok(); }

base::Result<std::string> Client::InspectImage(const base::Context& ctx, const std::string& ref) const {
  return run(ctx, InspectArgs(ref));
}

bool Client::ImageExists(const base::Context& ctx, const std::string& ref) const {
  // A daemon that is down or a cancelled `ctx` also reads as a missing image.
  return run(ctx, InspectIDArgs(ref)).ok();
}

base::Error Client::Pull(const base::Context& ctx, const std::string& image) const {
  // The client's output is dropped; a successful result's error() serves as the ok value.
  return run(ctx, PullArgs(image)).error();
}

base::Error Client::Build(const base::Context& ctx, const std::string& ref,
                          const std::string& context_dir) const {
  return run(ctx, BuildArgs(ref, context_dir), ErrorText::kCombined).error();
}

base::Error Client::RemoveImage(const base::Context& ctx, const std::string& image) const {
  return run(ctx, ImageRmArgs(image)).error();
}

base::Error Client::PruneImages(const base::Context& ctx, std::chrono::seconds older_than) const {
  return run(ctx, ImagePruneArgs(older_than)).error();
}

base::Result<std::string> Client::CreateNetwork(const base::Context& ctx, const std::string& name) const {
  // The id passed here is the one LabelledNetworks later filters by, so both must use runner_id_
  // for a network to be found again.
  return run(ctx, NetworkCreateArgs(name, runner_id_));
}

base::Error Client::RemoveNetwork(const base::Context& ctx, const std::string& network) const {
  return run(ctx, NetworkRmArgs(network)).error();
}

base::Error Client::RemoveContainer(const base::Context& ctx, const std::string& container) const {
  return run(ctx, RmArgs(container, KnownFlavour())).error();
}

base::Result<std::string> Client::InspectContainer(const base::Context& ctx, const std::string& name) const {
  return run(ctx, ContainerInspectArgs(name));
}

base::Result<std::string> Client::InspectNetwork(const base::Context& ctx, const std::string& name) const {
  return run(ctx, NetworkInspectArgs(name));
}

base::Result<std::string> Client::LabelledContainers(const base::Context& ctx) const {
  return run(ctx, LabelledContainersArgs(runner_id_));
}

base::Result<std::string> Client::LabelledNetworks(const base::Context& ctx) const {
  return run(ctx, LabelledNetworksArgs(runner_id_, KnownFlavour()));
}

}  // namespace vantrel::runner::docker
