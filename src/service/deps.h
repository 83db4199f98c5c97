#pragma once

// What the service loops and the job life cycle depend on beside the
// forge protocol (forge::Api): the configuration, the service log, the job
// tracker, the workspaces moved aside and the current settings. `run`
// makes one over the objects it owns; tests make one over a fake's.
//
// References only: the objects must outlive every task given them. Each
// of them is thread-safe, and so must `settings` be.

#include <functional>

#include "base/log.h"
#include "config/config.h"
#include "runnercfg/settings.h"
#include "runnercfg/stale.h"
#include "runnercfg/tracker.h"

namespace vantrel::service {

struct Deps {
  const config::Config& cfg;
  base::Logger& log;
  runnercfg::Tracker& jobs;
  // The workspaces moved aside because they could not be removed.
  runnercfg::StaleTrees& stale;
  // The current settings; the defaults when they cannot be read.
  std::function<runnercfg::Settings()> settings;
};

}  // namespace vantrel::service
