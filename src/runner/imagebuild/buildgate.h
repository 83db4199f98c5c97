#pragma once

// Preset builds and the dangling-image prune keep out of each other's way.
// An image that a build has made and not yet tagged is dangling, and
// `docker image prune` deletes it under the build's feet ("failed to get
// digest" in the build). So a prune never starts while a preset build of
// this process is in progress (it is skipped; the next job's clean-up
// prunes), and a build that wants to start while a prune runs waits for
// the prune to end.
//
// Only the builds of the gate's own service are known here: builds of other runners or
// other tools on a shared daemon are not. Those are kept safe by the
// prune's age: it removes only dangling images created longer ago than
// kDanglingImageAge. A classic `docker build` commits an untagged image
// per step and runs the next step from it moments later, and a
// multi-stage build copies from an earlier stage's untagged image while
// later stages run. The prune still takes every leftover nothing names
// (a tag, a container), only later; an image whose tag a pull moved is
// as old as its build upstream, so it mostly goes at once.
//
// Thread-safe. `run` makes one BuildGate that every job's builds and
// clean-up share; tests make their own.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "runner/docker/client.h"

namespace vantrel::runner::imagebuild {

// Marks one build in progress until destroyed (or Release). Movable, not
// copyable.
class BuildGate;

class [[nodiscard]] BuildPass {
 public:
  BuildPass() = default;
  BuildPass(BuildPass&& other) noexcept;
  BuildPass& operator=(BuildPass&& other) noexcept;
  BuildPass(const BuildPass&) = delete;
  BuildPass& operator=(const BuildPass&) = delete;
  ~BuildPass();

  // Ends the build's pass now; a second call does nothing.
  void Release();

 private:
  friend base::Result<BuildPass> enterBuild(const base::Context& ctx, BuildGate& gate);
  BuildGate* gate_ = nullptr;  // null: holds no pass
};

// The preset builds and prunes of one service. Must outlive every
// BuildPass taken from it.
class BuildGate {
 public:
  BuildGate() = default;
  BuildGate(const BuildGate&) = delete;
  BuildGate& operator=(const BuildGate&) = delete;

 private:
  friend class BuildPass;
  friend class PruneMark;
  friend base::Result<BuildPass> enterBuild(const base::Context& ctx, BuildGate& gate);
  friend base::Error PruneDanglingImages(const base::Context& ctx, const docker::Client& docker,
                                         BuildGate& gate, std::chrono::seconds older_than);
  base::Mutex mu_;
  base::CondVar cv_;
  int builds_ GUARDED_BY(mu_) = 0;
  bool pruning_ GUARDED_BY(mu_) = false;
};

// Waits while a prune of `gate` runs, then marks a build in progress. Fails with
// ctx.Err() when `ctx` is done first (also when it is done already); no
// build is marked then. Any number of builds may be in progress at once.
base::Result<BuildPass> enterBuild(const base::Context& ctx, BuildGate& gate);

// How old a dangling image must be before the prune after a job removes
// it, unless the configuration says otherwise.
inline constexpr std::chrono::seconds kDanglingImageAge = std::chrono::hours(1);

// The age of the configuration's prune_dangling_age_s: that many seconds
// when above 0, else kDanglingImageAge.
std::chrono::seconds DanglingImageAge(int64_t configured_seconds);

// Runs `docker image prune -f` with `docker` under `ctx`
// for the dangling images created more than `older_than` ago
// (docker::ImagePruneArgs), unless a build of `gate` is in progress: then it runs
// nothing and fails with "image prune: skipped while a preset build is in
// progress" (or "... skipped while another prune runs"). Builds that want
// to start meanwhile wait for it. Otherwise fails like docker::Client::Run.
base::Error PruneDanglingImages(const base::Context& ctx, const docker::Client& docker, BuildGate& gate,
                                std::chrono::seconds older_than);

}  // namespace vantrel::runner::imagebuild
