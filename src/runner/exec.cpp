#include "runner/exec.h"

#include <optional>
#include <thread>

#include "base/format.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "runner/docker/docker.h"
#include "runner/owned.h"
#include "runnercfg/stale.h"
#include "sys/fs.h"
#include "sys/host.h"
#include "sys/process.h"
#include "sys/walk.h"

namespace vantrel::runner {

base::Result<std::string> execOut(const base::Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args, const sys::ProcessRunner& procs) {
  sys::Command cmd;
  cmd.program = program.empty() ? "git" : program;
  cmd.args = args;
  cmd.env = sys::Environ();
  auto exit = procs.Run(ctx, cmd);
  if (!exit) return exit.error();
  if (exit->ok()) return std::move(exit->out);
  std::string text(base::TrimSpace(exit->err));
  if (text.empty()) text = docker::ProcessErrorText(*exit);
  return base::Error(std::move(text));
}

void removeContainer(const std::string& docker, const std::string& name, const sys::ProcessRunner& procs) {
  auto [ctx, cancel] = base::CancelOnExit::Wrap(
      base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30)));
  docker::Invocation inv;
  inv.program = docker;
  inv.args = docker::RmArgs(name, docker::FlavourOf(docker));
  inv.procs = &procs;
  (void)docker::Run(ctx, inv);
}

namespace {

// A path of what a failed removal left of `dir`: the first entry of a
// walk that is not a directory or is a directory that cannot be listed
// (links are not followed), else `dir` itself.
std::string firstLeft(const std::string& dir) {
  std::string left = dir;
  (void)sys::WalkTree(dir, {}, [&left](const sys::WalkEntry& e) {
    if (e.type == sys::EntryType::dir && e.listable) return sys::WalkNext::into;
    left = std::string(e.path);
    return sys::WalkNext::stop;
  });
  return left;
}

}  // namespace

base::Error clearWorkDir(const std::string& dir) { return clearWorkDir(dir, nullptr, nullptr, nullptr); }

base::Error clearWorkDir(const std::string& dir, runnercfg::StaleTrees* stale) {
  return clearWorkDir(dir, nullptr, nullptr, stale);
}

base::Error clearWorkDir(const std::string& dir, const ReclaimFunc& reclaim, std::string* left,
                         runnercfg::StaleTrees* stale) {
  if (left) left->clear();
  if (runnercfg::RemoveTree(dir).ok()) return base::Error();
  if (reclaim) {
    reclaim();
    if (runnercfg::RemoveTree(dir).ok()) return base::Error();
  }
  if (left) *left = firstLeft(dir);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string aside = base::Format("%s%s%d", dir, runnercfg::kStaleInfix,
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  if (auto err = sys::Rename(dir, aside); !err.ok()) return err;
  // Named where it now lies, and short enough for a log line.
  if (left) {
    if (left->rfind(dir, 0) == 0) *left = aside + left->substr(dir.size());
    *left = sys::ShortPath(*left);
  }
  if (stale != nullptr) {
    // Measured once now; the record's retry removes it later.
    stale->Add(aside);
  } else {
    std::thread([aside] { (void)runnercfg::RemoveTree(aside); }).detach();
  }
  return base::Error();
}

bool foreignInTree(const std::string& workspace) {
#ifdef _WIN32
  (void)workspace;
  return false;
#else
  const uint32_t self = sys::EffectiveIds().uid;
  // A workspace that is not there holds nothing to hand back.
  if (!sys::OwnerOf(workspace)) return false;
  bool foreign = false;
  (void)sys::WalkTree(workspace, {}, [&](const sys::WalkEntry& e) {
    if (e.owner != self || !e.listable) {
      foreign = true;
      return sys::WalkNext::stop;
    }
    return sys::WalkNext::into;
  });
  return foreign;
#endif
}

#ifdef _WIN32
// Docker Desktop's bind mounts give the runner's user every file a
// container makes.
bool reclaimNeeded() { return false; }
#else
bool reclaimNeeded() { return sys::EffectiveIds().uid != 0; }
#endif

namespace {

#ifndef _WIN32
// Whether the daemon behind `docker` runs rootless (its containers' root
// is the runner's own user): Docker lists "name=rootless" among its
// security options, Podman answers Host.Security.Rootless. Asked once per
// process; a probe cut short by `ctx` is asked again next time.
bool rootlessDaemon(const base::Context& ctx, const std::string& docker, const sys::ProcessRunner& procs) {
  static base::Mutex mu;
  static std::optional<bool> known GUARDED_BY(mu);
  base::MutexLock lock(mu);
  if (known) return *known;
  auto ask = [&](std::vector<std::string> args) {
    docker::Invocation inv;
    inv.program = docker;
    inv.args = std::move(args);
    inv.procs = &procs;
    return docker::Run(ctx, inv);
  };
  auto podman = ask({"info", "--format", "{{.Host.Security.Rootless}}"});
  if (podman) {
    known = base::TrimSpace(*podman) == "true";
    return *known;
  }
  auto options = ask({"info", "--format", "{{json .SecurityOptions}}"});
  if (options) {
    known = options->find("name=rootless") != std::string::npos;
    return *known;
  }
  return false;
}
#endif

}  // namespace

std::vector<std::string> reclaimArgs(const std::string& runner_id, const std::string& image,
                                     const std::string& container, const std::string& workspace,
                                     const std::string& owner) {
  // --user 0:0: the image may name another user, who could not chown.
  // "--" keeps the image from being read as an option, whatever it holds.
  return {"run",
          "--rm",
          "--name",
          container + "-chown",
          "--label",
          docker::RunnerLabel(runner_id),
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

base::Error reclaimWorkspace(const base::Context& ctx, const std::string& docker,
                             const std::string& runner_id, const std::string& image,
                             const std::string& container, const std::string& workspace,
                             const sys::ProcessRunner& procs) {
#ifdef _WIN32
  std::string owner = "0:0";
#else
  std::string owner = rootlessDaemon(ctx, docker, procs)
                          ? std::string("0:0")
                          : base::Format("%d:%d", sys::EffectiveIds().uid, sys::EffectiveIds().gid);
#endif
  docker::Invocation inv;
  inv.program = docker;
  inv.args = reclaimArgs(runner_id, image, container, workspace, owner);
  inv.error_text = docker::ErrorText::kCombined;
  inv.procs = &procs;
  auto exit = docker::RunToExit(ctx, inv);
  if (!exit) return base::Errorf("chown: %w", exit.error());
  base::Error err = docker::ExitError(inv, *exit);
  // A client that did not see the container through (killed, or one of
  // its own failures) may leave it behind: it goes, when it is ours.
  if (exit->killed || exit->signal != 0 || exit->code < 0 || (exit->code >= 125 && exit->code <= 127)) {
    auto [rm_ctx, cancel] = base::CancelOnExit::Wrap(
        base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30)));
    removeOwned(rm_ctx, docker, runner_id, JobObject{ObjectKind::kContainer, container + "-chown"}, procs);
  }
  if (!err.ok()) return base::Errorf("chown: %w", err);
  return base::Error();
}

}  // namespace vantrel::runner
