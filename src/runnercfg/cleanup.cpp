/*
 * Runs the housekeeping steps in a fixed order under one shared deadline and gathers a text for
 * each action that worked. A step that fails adds nothing to the list and does not stop the ones
 * after it.
 */
#include "runnercfg/cleanup.h"

#include <cstdint>
#include <limits>

#include "runner/cache/cleanup_cache.h"
#include "runner/imagebuild/buildgate.h"

namespace vantrel::runnercfg {

namespace {

// `gib` GiB in bytes, saturated rather than overflowing.
uint64_t gibToBytes(int64_t gib) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t g = static_cast<uint64_t>(gib);
  // The largest count that fits is 2^34 - 1; at 2^34 the shift would push the only set bit out and
  // give 0, so the maximum is returned instead.
  return g > (kMax >> 30) ? kMax : g << 30;
}

void removeStaleImages(const base::Context& ctx, const runner::docker::Client& docker, Tracker& tracker,
                       int64_t max_images, std::vector<std::string>& actions) {
  // A negative count (a hand-edited file; the console refuses it) keeps none.
  size_t keep = max_images > 0 ? static_cast<size_t>(max_images) : 0;
  for (const std::string& image : tracker.StaleImages(keep)) {
    if (!docker.RemoveImage(ctx, image).ok()) continue;
    // Fixed text: do not reword.
    actions.push_back("image rm " + image);
  }
}

}  // namespace

std::vector<std::string> Cleanup(const base::Context& ctx, const runner::docker::Client& docker,
                                 runner::imagebuild::BuildGate& gate, std::chrono::seconds dangling_age,
                                 Tracker& tracker, runner::cache::CacheLeases& leases,
                                 const std::string& cache_root, const Settings& settings,
                                 base::DeadlineClock::duration limit) {
  // `cancel` has to stay in scope until the return, since every step below works under `step_ctx`.
  auto [step_ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(ctx, limit));
  std::vector<std::string> actions;
  removeStaleImages(step_ctx, docker, tracker, settings.MaxImages, actions);
  if (settings.PruneDangling &&
      runner::imagebuild::PruneDanglingImages(step_ctx, docker, gate, dangling_age).ok()) {
    actions.push_back("image prune");
  }
  // The test also keeps negative values from gibToBytes, where the unsigned cast would turn them
  // into the maximum limit.
  if (settings.PruneCacheGB > 0) {
    for (auto& action :
         runner::cache::pruneDir(step_ctx, cache_root, gibToBytes(settings.PruneCacheGB), leases)) {
      actions.push_back(std::move(action));
    }
  }
  return actions;
}

}  // namespace vantrel::runnercfg
