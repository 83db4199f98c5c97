/*
 * Builds the argument lists for three kinds of `docker run`: job, service and workspace hand-back.
 * A job's list is a head and a tail with the variables' flags between them: JobRunArgs writes
 * those flags itself, while JobRunInvocation only records their place and carries the variables
 * along. Nothing here starts a process or checks its input.
 */
#include "runner/docker/run_args.h"

namespace vantrel::runner::docker {

namespace {

// JobRunArgs up to where the variables' flags go.
std::vector<std::string> jobRunHead(const JobRun& run, const std::string& runner_id) {
  std::vector<std::string> args = {"run"};
  if (!run.cidfile.empty()) args.insert(args.end(), {"--cidfile", run.cidfile});
  args.insert(args.end(), {"--name", run.container, "--label", RunnerLabel(runner_id), "--network",
                           run.network, "-v", run.workspace + ":/workspace", "-w", "/workspace"});
  // Each limit is already a separate argument, and all must stand before the image, where the
  // client stops reading options.
  args.insert(args.end(), run.limits.begin(), run.limits.end());
  if (run.pull_never) args.insert(args.end(), {"--pull", "never"});
  return args;
}

// JobRunArgs after the variables' flags.
std::vector<std::string> jobRunTail(const JobRun& run) {
  // The image ends the client's options, so the script path becomes the first argument of sh.
  return {"--entrypoint", "sh", run.image, run.script};
}

}  // namespace

std::vector<std::string> JobRunArgs(const JobRun& run, const std::string& runner_id,
                                    const std::vector<std::string>& var_names) {
  std::vector<std::string> args = jobRunHead(run, runner_id);
  for (const auto& name : var_names) args.insert(args.end(), {"-e", name});
  for (auto& arg : jobRunTail(run)) args.push_back(std::move(arg));
  return args;
}

Invocation JobRunInvocation(const JobRun& run, const std::string& runner_id, std::vector<Var> vars) {
  Invocation inv;
  inv.args = jobRunHead(run, runner_id);
  // Must be read between head and tail: taken later, the flags would land behind the image and go
  // to the container. Without cidfile, limits or pull_never the head has 11 entries, so env_at is
  // 11, the index of "--entrypoint".
  inv.env_at = inv.args.size();
  for (auto& arg : jobRunTail(run)) inv.args.push_back(std::move(arg));
  inv.vars = std::move(vars);
  return inv;
}

Invocation ServiceRunInvocation(const ServiceRun& run, const std::string& runner_id) {
  Invocation inv;
  inv.args = {"run",       "-d",       "--name", run.container, "--label", RunnerLabel(runner_id),
              "--network", run.network};
  if (!run.alias.empty()) {
    inv.args.push_back("--network-alias");
    inv.args.push_back(run.alias);
  }
  inv.env_at = inv.args.size();
  inv.vars = run.vars;
  // The option takes a single program, so the rest of the entry point follows the image, ahead of
  // the command: entrypoint {a, b} with command {c} ends in "--entrypoint a -- image b c".
  if (!run.entrypoint.empty()) {
    inv.args.push_back("--entrypoint");
    inv.args.push_back(run.entrypoint.front());
  }
  inv.args.push_back("--");
  inv.args.push_back(run.image);
  if (!run.entrypoint.empty()) {
    inv.args.insert(inv.args.end(), run.entrypoint.begin() + 1, run.entrypoint.end());
  }
  inv.args.insert(inv.args.end(), run.command.begin(), run.command.end());
  inv.error_text = ErrorText::kStderr;
  return inv;
}

std::vector<std::string> ReclaimArgs(const std::string& runner_id, const std::string& image,
                                     const std::string& container, const std::string& workspace,
                                     const std::string& owner) {
  // "-h" changes the owner of a symbolic link itself, not of its target. DAC_OVERRIDE lets root,
  // stripped of its other capabilities, enter directories whose mode shuts it out.
  return {"run",
          "--rm",
          "--name",
          container + "-chown",
          "--label",
          RunnerLabel(runner_id),
          "--network",
          "none",
          "--pull",
          "never",
          "--user",
          "0:0",
          "--cap-drop",
          "ALL",
          "--cap-add",
          "CHOWN",
          "--cap-add",
          "DAC_OVERRIDE",
          "--security-opt",
          "no-new-privileges",
          "-v",
          workspace + ":/workspace",
          "--entrypoint",
          "chown",
          "--",
          image,
          "-R",
          "-h",
          owner,
          "/workspace"};
}

Invocation ReclaimInvocation(const std::string& runner_id, const std::string& image,
                             const std::string& container, const std::string& workspace,
                             const std::string& owner) {
  Invocation inv;
  inv.args = ReclaimArgs(runner_id, image, container, workspace, owner);
  inv.error_text = ErrorText::kCombined;
  return inv;
}

}  // namespace vantrel::runner::docker
