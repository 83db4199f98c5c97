#include "runner/imagebuild/buildgate.h"

#include <utility>

#include "base/mutex.h"
#include "runner/docker/docker.h"

namespace vantrel::runner::imagebuild {

namespace {

struct Gate {
  base::Mutex mu;
  base::CondVar cv;
  int builds GUARDED_BY(mu) = 0;
  bool pruning GUARDED_BY(mu) = false;
};

// Never destroyed: a pass may still be held by a thread while the process
// ends.
Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}

// Clears `pruning` when it goes out of scope and wakes waiting builds.
class PruneMark {
 public:
  PruneMark() = default;
  PruneMark(const PruneMark&) = delete;
  PruneMark& operator=(const PruneMark&) = delete;
  ~PruneMark() {
    Gate& g = gate();
    {
      base::MutexLock lock(g.mu);
      g.pruning = false;
    }
    g.cv.notify_all();
  }
};

}  // namespace

base::Result<BuildPass> enterBuild(const base::Context& ctx) {
  Gate& g = gate();
  if (ctx.Done()) return ctx.Err();
  // Declared before `lock`: the callback takes the mutex, so the mutex must
  // be free again before the registration is undone.
  base::Registration wake = ctx.OnDone([&g] {
    base::MutexLock guard(g.mu);
    g.cv.notify_all();
  });
  base::MutexLock lock(g.mu);
  while (g.pruning && !ctx.Done()) g.cv.wait(lock);
  if (ctx.Done()) return ctx.Err();
  ++g.builds;
  BuildPass pass;
  pass.held_ = true;
  return pass;
}

BuildPass::BuildPass(BuildPass&& other) noexcept : held_(std::exchange(other.held_, false)) {}

BuildPass& BuildPass::operator=(BuildPass&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

BuildPass::~BuildPass() { Release(); }

void BuildPass::Release() {
  if (!held_) return;
  held_ = false;
  Gate& g = gate();
  base::MutexLock lock(g.mu);
  --g.builds;
}

std::chrono::seconds DanglingImageAge(int64_t configured_seconds) {
  return configured_seconds > 0 ? std::chrono::seconds(configured_seconds) : kDanglingImageAge;
}

base::Error PruneDanglingImages(const base::Context& ctx, const std::string& docker,
                                std::chrono::seconds older_than, const sys::ProcessRunner& procs) {
  Gate& g = gate();
  {
    base::MutexLock lock(g.mu);
    if (g.builds > 0) return base::Error("image prune: skipped while a preset build is in progress");
    if (g.pruning) return base::Error("image prune: skipped while another prune runs");
    g.pruning = true;
  }
  PruneMark mark;
  docker::Invocation inv;
  inv.program = docker;
  inv.args = docker::ImagePruneArgs(older_than);
  inv.procs = &procs;
  return docker::Run(ctx, inv).error();
}

}  // namespace vantrel::runner::imagebuild
