#pragma once

// The housekeeping after every job: removes job images beyond the
// operator's limit (least recently used first), prunes dangling images and
// shrinks the build cache to its size limit.
//
// Several clean-ups may run at once when jobs end together: the tracker
// hands each stale image to one caller only, and concurrent prunes do not
// harm each other (a prune while another runs may be skipped).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "runnercfg/settings.h"
#include "runnercfg/tracker.h"

namespace vantrel::runnercfg {

// The Docker operations the clean-up needs, supplied by the caller (the
// Docker client lives in a module above this one). Each runs under the
// context it is given, returns an empty Error on success, and must stop
// and fail once that context is done. An empty function counts as a
// failure.
struct ImageOps {
  // `docker image rm <image>`.
  std::function<base::Error(const base::Context&, const std::string& image)> RemoveImage;
  // `docker image prune -f` of the dangling images on the daemon. A build
  // (this runner's or anyone's sharing the daemon) works on untagged
  // images it has just made, so the supplier takes only images older than
  // some time (runner::imagebuild::DanglingImageAge), and skips the prune, with an
  // error, while a preset build of this runner is in progress.
  std::function<base::Error(const base::Context&)> PruneDangling;
};

// The time all steps of one clean-up share.
inline constexpr std::chrono::seconds kCleanupLimit{120};

// Cleans up after a job, under `ctx` and a time limit of `limit` counted
// from the call; a step still running when it expires fails, and later
// steps find the limit spent. Steps:
//   1. removes each image Tracker::StaleImages(settings.MaxImages) hands
//      out, in that order (a failed removal is skipped; the tracker has
//      forgotten the image anyway);
//   2. prunes dangling images when settings.PruneDangling is set;
//   3. prunes `cache_root` to settings.PruneCacheGB GiB (pruneDir) when
//      that is above 0; the cache is not touched otherwise.
// Returns one text per action that succeeded, in the order done:
// "image rm <image>", "image prune", "cache rm <folder>". Never fails.
std::vector<std::string> Cleanup(const base::Context& ctx, const ImageOps& images, Tracker& tracker,
                                 const std::string& cache_root, const Settings& settings,
                                 base::DeadlineClock::duration limit = kCleanupLimit);

}  // namespace vantrel::runnercfg
