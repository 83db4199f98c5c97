/*
 * Adopts the trees left under the work directory before the first wait, so that the later retries,
 * which share deps.stale, cover them too; it occupies the calling thread until shutdown.
 */
#include "service/stale.h"

#include <string>

#include "sys/fs.h"
#include "sys/walk.h"

namespace vantrel::service {

void StaleTreeLoop(const base::Context& shutdown, const Deps& deps, const sys::Clock& clock) {
  runnercfg::StaleTrees& stale = deps.stale;
  runnercfg::StaleTrees::Adopted found = stale.Adopt(shutdown, sys::JoinPath(deps.cfg.work_dir, "work"));
  for (const std::string& path : found.removed) {
    deps.log.Info("stale workspace removed", {{"path", sys::ShortPath(path)}});
  }
  for (const std::string& path : found.stay) {
    deps.log.Warn("workspace not removed", {{"path", sys::ShortPath(path)}});
  }
  // A false return from the sleep ends the loop without another retry.
  while (clock.SleepFor(shutdown, kStaleRetryEvery)) {
    for (const std::string& path : stale.Retry(shutdown)) {
      deps.log.Info("stale workspace removed", {{"path", sys::ShortPath(path)}});
    }
  }
}

}  // namespace vantrel::service
