#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "app/client.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/delivery.h"
#include "app/jobrecord.h"
#include "app/jobset.h"
#include "app/metrics.h"
#include "app/report.h"
#include "app/sdnotify.h"
#include "app/service.h"
#include "app/signals.h"
#include "app/ui_start.h"
#include "app/version.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/fs.h"
#include "runner/exec.h"
#include "runner/owned.h"
#include "runner/runnerid.h"

namespace vantrel::app {

namespace {
// Removing a stopped runner's containers may wait for Docker to stop them.
constexpr auto kLeftoverLimit = std::chrono::seconds(60);

// The data directory and the directories in it that hold jobs' files
// (workspaces, cache, log spools) are the runner's user's alone: another
// local user who could enter a workspace could run a setuid program a
// job's root left there, or read private sources. Earlier versions made
// them 0755; they are tightened before any job runs.
void tightenDataDirs(const std::string& work_dir, base::Logger& log) {
  if (auto err = runner::MakePrivateDir(work_dir)) {
    log.Warn("data directory", {{"path", work_dir}, {"err", err}});
    return;
  }
  for (const char* name : {"work", "cache", "spool"}) {
    std::string dir = base::JoinPath(work_dir, name);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto err = runner::MakePrivateDir(dir)) log.Warn("data directory", {{"path", dir}, {"err", err}});
  }
}
}  // namespace

base::Error RunCommand(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("run", io.err);
  std::string config;
  bool once = false;
  flags.String("config", &config, DefaultConfigPath(), "config file");
  flags.Bool("once", &once, false, "run at most one job, then exit (for tests)");
  if (auto err = flags.Parse(args)) return err;
  auto loaded = LoadConfig(config);
  if (!loaded) return loaded.error();
  const Config& cfg = *loaded;

  base::Logger log(io.err);
  tightenDataDirs(cfg.work_dir, log);
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  auto signals = std::make_unique<ShutdownSignals>(stop);

  runnercfg::File file(base::JoinPath(cfg.work_dir, "settings.json"));
  runnercfg::Tracker jobs;
  client c(cfg, log, file, jobs);
  (void)c.settings();
  if (auto err = c.heartbeat(shutdown)) {
    signals.reset();
    return base::Errorf("cannot reach Vantrel: %w", err);
  }
  runnercfg::Status st = c.status();
  log.Info("vantrel-runner started",
           {{"url", base::http::RedactURL(cfg.url)}, {"name", st.Name}, {"version", kVersion}, {"concurrency", c.settings().Concurrency}});
  // The web console, unless ui_listen is "off"; it stops on the shutdown
  // cancellation and is destroyed before the client it uses.
  auto webUI = startWebUI(shutdown, cfg, log, c, file, jobs);
  // The metrics endpoint, only when asked for; it reads the client, so it
  // is shut down before the client goes.
  std::unique_ptr<metrics::Endpoint> metricsEndpoint;
  if (!cfg.metrics_listen.empty()) {
    auto started = metrics::Endpoint::Start(cfg.metrics_listen, metrics::Global(), [&c] {
      runnercfg::Settings s = c.settings();
      return s.Paused ? int64_t{0} : std::clamp<int64_t>(s.Concurrency, 0, kWorkerSlots);
    }, log);
    if (started) {
      metricsEndpoint = std::move(*started);
      log.Info("metrics", {{"listen", cfg.metrics_listen}});
    } else {
      log.Warn("metrics", {{"listen", cfg.metrics_listen}, {"err", started.error()}});
    }
  }

  // Leftovers of a stopped runner: its labelled containers and networks go
  // before any job of this run creates its own. Objects of other runners on
  // the same daemon carry other labels and stay.
  {
    auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(shutdown, kLeftoverLimit));
    if (auto err = runner::RemoveLeftovers(ctx, cfg.docker, runner::RunnerID(cfg.url, cfg.work_dir))) {
      log.Warn("leftovers", {{"err", err}});
    }
  }

  // Jobs a stopped runner could not report are reported in the background,
  // so that a forge that is down does not hold up the start; the slots
  // leave them alone meanwhile.
  jobSet running;
  std::thread recovery([&, ctx = shutdown, dirs = spoolDirs(cfg.work_dir)] {
    recoverJobs(ctx, c, running, dirs, base::Clock::now() + kDeliveryWindow);
  });

  std::thread heartbeats([&, ctx = shutdown] { heartbeatLoop(ctx, c); });
  std::vector<std::thread> slots;
  slots.reserve(kWorkerSlots);
  for (int i = 0; i < kWorkerSlots; ++i) {
    slots.emplace_back([&, i, ctx = shutdown, cancel = stop] { workerSlot(i, ctx, cancel, once, c, running); });
  }
  // Under systemd: ready now that the slots run. The notifier lives until
  // the drain is over, so the watchdog keeps watching it; its probe takes
  // the settings and tracker locks that every slot needs.
  ServiceNotifier notifier(SystemdNotify(), shutdown, SystemdWatchdog(), [&] {
    (void)c.settings();
    (void)jobs.SafeToUpgrade();
  });
  notifier.Ready();
  for (auto& t : slots) t.join();
  // The heartbeat task and the recovery end on the same cancellation;
  // waiting for them keeps them from outliving the client they use.
  heartbeats.join();
  recovery.join();
  if (metricsEndpoint) metricsEndpoint->Shutdown();
  signals.reset();
  log.Info("vantrel-runner stopped");
  return base::Error();
}

}  // namespace vantrel::app
