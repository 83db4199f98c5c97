#include "runner/exec.h"

#include "base/format.h"
#include "base/strings.h"
#include "runner/docker/docker.h"
#include "runner/docker/run_args.h"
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
    // No record to hand it to: tried once more now, on this thread, so
    // that no removal outlives the call.
    (void)runnercfg::RemoveTree(aside);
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

base::Error reclaimWorkspace(const base::Context& ctx, const docker::Client& docker, const std::string& image,
                             const std::string& container, const std::string& workspace) {
#ifdef _WIN32
  std::string owner = "0:0";
#else
  std::string owner = docker.Rootless(ctx)
                          ? std::string("0:0")
                          : base::Format("%d:%d", sys::EffectiveIds().uid, sys::EffectiveIds().gid);
#endif
  const docker::Invocation inv =
      docker::ReclaimInvocation(docker.RunnerID(), image, container, workspace, owner);
  auto exit = docker.RunToExit(ctx, inv);
  if (!exit) return base::Errorf("chown: %w", exit.error());
  base::Error err = docker::ExitError(inv, *exit);
  // A client that did not see the container through (killed, or one of
  // its own failures) may leave it behind: it goes, when it is ours.
  if (exit->killed || exit->signal != 0 || exit->code < 0 || (exit->code >= 125 && exit->code <= 127)) {
    auto [rm_ctx, cancel] = base::CancelOnExit::Wrap(
        base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30)));
    removeOwned(rm_ctx, docker, JobObject{ObjectKind::kContainer, container + "-chown"});
  }
  if (!err.ok()) return base::Errorf("chown: %w", err);
  return base::Error();
}

}  // namespace vantrel::runner
