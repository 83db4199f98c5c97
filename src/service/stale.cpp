#include "service/stale.h"

#include <string>

#include "sys/fs.h"
#include "sys/walk.h"

namespace vantrel::service {

void StaleTreeLoop(const base::Context& shutdown, forge::Api& c, const sys::Clock& clock) {
  runnercfg::StaleTrees& stale = c.Stale();
  runnercfg::StaleTrees::Adopted found = stale.Adopt(shutdown, sys::JoinPath(c.Cfg().work_dir, "work"));
  for (const std::string& path : found.removed) {
    c.Log().Info("stale workspace removed", {{"path", sys::ShortPath(path)}});
  }
  for (const std::string& path : found.stay) {
    c.Log().Warn("workspace not removed", {{"path", sys::ShortPath(path)}});
  }
  while (clock.SleepFor(shutdown, kStaleRetryEvery)) {
    for (const std::string& path : stale.Retry(shutdown)) {
      c.Log().Info("stale workspace removed", {{"path", sys::ShortPath(path)}});
    }
  }
}

}  // namespace vantrel::service
