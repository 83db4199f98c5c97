#pragma once

// Starting the web console from `run`, unless ui_listen is "off".

#include <optional>

#include "base/context.h"
#include "base/log.h"
#include "config/config.h"
#include "console/console.h"
#include "forge/client.h"
#include "runnercfg/settings_file.h"
#include "runnercfg/tracker.h"

namespace vantrel::app {

// Reads or creates the console token and starts the console on
// cfg.ui_listen with the settings handler over `file`, `jobs` and `c`.
// Logs WARN "web UI token" or WARN "web UI" (listen, err) and returns
// nothing when that fails; logs INFO "web UI" (url, first_start, token)
// when it listens. Returns nothing, touching no token file, for "off".
// Serving ends when `shutdown` is done; the handle's destructor waits for
// that (at most 5 seconds), so it must be destroyed before `c`, `file` and
// `jobs`.
std::optional<console::Console> startWebUI(const base::Context& shutdown, const config::Config& cfg,
                                           base::Logger& log, forge::Client& c, runnercfg::File& file,
                                           runnercfg::Tracker& jobs);

}  // namespace vantrel::app
