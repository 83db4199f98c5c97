/*
 * Keeps a count of running builds and a flag for a running prune under one mutex, and has each
 * side test the other before it starts. The sides react differently: a build waits on the
 * condition variable until the flag clears, while a prune that finds a build counted gives up at
 * once. The mutex covers only this bookkeeping and is not held while an image is built or pruned.
 */
#include "runner/imagebuild/buildgate.h"

#include <utility>

#include "base/mutex.h"

namespace vantrel::runner::imagebuild {

// Clears `pruning_` when it goes out of scope and wakes waiting builds.
class PruneMark {
 public:
  explicit PruneMark(BuildGate& gate) : gate_(gate) {}
  PruneMark(const PruneMark&) = delete;
  PruneMark& operator=(const PruneMark&) = delete;
  ~PruneMark() {
    {
      base::MutexLock lock(gate_.mu_);
      gate_.pruning_ = false;
    }
    gate_.cv_.notify_all();
  }

 private:
  BuildGate& gate_;
};

base::Result<BuildPass> enterBuild(const base::Context& ctx, BuildGate& gate) {
  if (ctx.Done()) return ctx.Err();
  // Declared before `lock`: the callback takes the mutex, so the mutex must
  // be free again before the registration is undone.
  base::Registration wake = ctx.OnDone([&gate] {
    base::MutexLock guard(gate.mu_);
    gate.cv_.notify_all();
  });
  base::MutexLock lock(gate.mu_);
  while (gate.pruning_ && !ctx.Done()) gate.cv_.wait(lock);
  // The loop also ends on cancellation, so this is checked again before the build is counted; a
  // cancelled waiter leaves no count to undo.
  if (ctx.Done()) return ctx.Err();
  ++gate.builds_;
  BuildPass pass;
  pass.gate_ = &gate;
  return pass;
}

BuildPass::BuildPass(BuildPass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

BuildPass& BuildPass::operator=(BuildPass&& other) noexcept {
  if (this != &other) {
    Release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

BuildPass::~BuildPass() { Release(); }

void BuildPass::Release() {
  if (gate_ == nullptr) return;
  BuildGate& gate = *std::exchange(gate_, nullptr);
  // Nobody is woken here: only builds wait on cv_, and they wait for pruning_, not for the count.
  base::MutexLock lock(gate.mu_);
  --gate.builds_;
}

// Zero and negative values take the default: 90 gives 90 seconds, 0 or -5 gives one hour.
std::chrono::seconds DanglingImageAge(int64_t configured_seconds) {
  return configured_seconds > 0 ? std::chrono::seconds(configured_seconds) : kDanglingImageAge;
}

base::Error PruneDanglingImages(const base::Context& ctx, const docker::Client& docker, BuildGate& gate,
                                std::chrono::seconds older_than) {
  {
    base::MutexLock lock(gate.mu_);
    if (gate.builds_ > 0) return base::Error("image prune: skipped while a preset build is in progress");
    if (gate.pruning_) return base::Error("image prune: skipped while another prune runs");
    // Set under the same lock as the two tests, so no build can be counted in between.
    gate.pruning_ = true;
  }
  PruneMark mark(gate);
  return docker.PruneImages(ctx, older_than);
}

}  // namespace vantrel::runner::imagebuild
