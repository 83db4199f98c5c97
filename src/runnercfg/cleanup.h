#pragma once

// The housekeeping after every job: removes job images beyond the
// operator's limit (least recently used first), prunes dangling images and
// shrinks the build cache to its size limit.
//
// Several clean-ups may run at once when jobs end together: the tracker
// hands each stale image to one caller only, and concurrent prunes do not
// harm each other (a prune while another runs may be skipped).

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "runner/cache/cache_lease.h"
#include "runner/docker/client.h"
#include "runner/imagebuild/buildgate.h"
#include "runnercfg/settings.h"
#include "runnercfg/tracker.h"

namespace vantrel::runnercfg {

// The time all steps of one clean-up share.
inline constexpr std::chrono::seconds kCleanupLimit{120};

// Cleans up after a job with `docker`, under `ctx` and a time limit of
// `limit` counted from the call; a step still running when it expires
// fails, and later steps find the limit spent. Steps:
//   1. removes each image Tracker::StaleImages(settings.MaxImages) hands
//      out, in that order (a failed removal is skipped; the tracker has
//      forgotten the image anyway);
//   2. prunes dangling images when settings.PruneDangling is set: only
//      those older than `dangling_age` (a build, this runner's or anyone's
//      sharing the daemon, works on untagged images it has just made), and
//      none while a preset build of `gate` is in progress
//      (runner::imagebuild::PruneDanglingImages);
//   3. prunes `cache_root` to settings.PruneCacheGB GiB (pruneDir), passing
//      over folders with a lease in `leases`, when that is above 0; the
//      cache is not touched otherwise.
// Returns one text per action that succeeded, in the order done:
// "image rm <image>", "image prune", "cache rm <folder>". Never fails.
std::vector<std::string> Cleanup(const base::Context& ctx, const runner::docker::Client& docker,
                                 runner::imagebuild::BuildGate& gate, std::chrono::seconds dangling_age,
                                 Tracker& tracker, runner::cache::CacheLeases& leases,
                                 const std::string& cache_root, const Settings& settings,
                                 base::DeadlineClock::duration limit = kCleanupLimit);

}  // namespace vantrel::runnercfg
