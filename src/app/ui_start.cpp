#include "app/ui_start.h"

#include "app/uitoken.h"

namespace vantrel::app {
namespace {

// The heartbeat after a settings change: its own 10-second limit, apart
// from the service's shutdown, and its outcome does not matter.
constexpr auto kApplyLimit = std::chrono::seconds(10);
// How long a pause waits for the job requests it ended to close; a slot
// closes its request as soon as the client sees it ended.
constexpr auto kPauseLimit = std::chrono::seconds(5);

}  // namespace

std::optional<console::Console> startWebUI(const base::Context& shutdown, const config::Config& cfg,
                                           base::Logger& log, forge::Client& c, runnercfg::File& file,
                                           runnercfg::Tracker& jobs) {
  if (cfg.ui_listen == "off") return std::nullopt;
  auto token = ensureUIToken(cfg);
  if (!token) {
    // Fixed text of the service log: do not reword.
    log.Warn("web UI token", {{"err", token.error()}});
    return std::nullopt;
  }
  console::StartOptions opts;
  opts.token = token->token;
  opts.cfg = console::Config{.url = cfg.url, .ui_listen = cfg.ui_listen, .language = cfg.language};
  opts.file = &file;
  opts.defaults = runnercfg::Defaults(cfg.concurrency);
  opts.tracker = &jobs;
  opts.work_dir = cfg.work_dir;
  opts.status = [&c] { return c.Status(); };
  opts.apply = [&c, &jobs](const runnercfg::Settings& saved) {
    if (saved.Paused) {
      // The slots' open job requests end now instead of bringing a job
      // after the pause was answered; waiting for them to close lets the
      // answer say "safe to upgrade" at once when no job runs.
      jobs.EndRequests();
      auto [ctx, cancel] =
          base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kPauseLimit));
      (void)jobs.WaitRequestsEnded(ctx);
    }
    auto [ctx, cancel] =
        base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kApplyLimit));
    (void)c.Heartbeat(ctx);  // the settings are saved; the next heartbeat tries again
    return base::Error();
  };
  opts.warn = [&log](std::string_view msg, const base::Error& err) { log.Warn(msg, {{"err", err}}); };
  auto started = console::Start(shutdown, std::move(opts));
  if (!started) {
    log.Warn("web UI", {{"listen", cfg.ui_listen}, {"err", started.error()}});
    return std::nullopt;
  }
  // Fixed text of the service log: do not reword.
  log.Info("web UI", {{"url", "http://" + cfg.ui_listen},
                      {"first_start", token->created},
                      {"token", "see: vantrel-runner ui-token"}});
  return std::move(*started);
}

}  // namespace vantrel::app
