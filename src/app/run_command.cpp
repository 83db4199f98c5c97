
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/datadir.h"
#include "app/metrics_endpoint.h"
#include "app/ui_start.h"
#include "base/flags.h"
#include "base/format.h"
#include "config/config.h"
#include "config/version.h"
#include "forge/client.h"
#include "forge/delivery.h"
#include "runner/docker/client.h"
#include "runner/docker/runnerid.h"
#include "runner/exec.h"
#include "runner/owned.h"
#include "runner/shared.h"
#include "service/jobset.h"
#include "service/metrics/metrics.h"
#include "service/recovery.h"
#include "service/sdnotify.h"
#include "service/service.h"
#include "service/signals.h"
#include "service/stale.h"
#include "spool/jobrecord.h"
#include "sys/fs.h"

namespace vantrel::app {

namespace {
// Removing a stopped runner's containers may wait for Docker to stop them.
constexpr auto kLeftoverLimit = std::chrono::seconds(60);

// The data directory is the runner's user's alone: another local user who
// could enter a workspace could run a setuid program a job's root left
// there, or read private sources. Earlier versions made it 0755; it is
// tightened before any job runs (the directories in it by checkDataDirs).
void tightenDataDir(const std::string& work_dir, base::Logger& log) {
  if (auto err = sys::MakePrivateDir(work_dir); !err.ok())
    log.Warn("data directory", {{"path", work_dir}, {"err", err}});
}
}  // namespace

base::Error RunCommand(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("run", io.err);
  std::string config;
  bool once = false;
  flags.String("config", &config, config::DefaultConfigPath(), "config file");
  flags.Bool("once", &once, false, "run at most one job, then exit (for tests)");
  if (auto err = flags.Parse(args); !err.ok()) return err;
  auto loaded = config::LoadConfig(config);
  if (!loaded) return loaded.error();
  const config::Config& cfg = *loaded;

  base::Logger log(io.err);
  // Held until `run` returns: a second runner on this data directory is
  // refused here, before it touches a container, a network, a spool or a
  // workspace of the first.
  auto dataLock = lockDataDir(cfg.work_dir);
  if (!dataLock) return dataLock.error();
  tightenDataDir(cfg.work_dir, log);
  // A runner that could not write its workspaces or spools would take
  // every queued job and fail it: it does not start at all.
  if (auto err = checkDataDirs(cfg.work_dir); !err.ok()) return err;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  auto signals = std::make_unique<service::ShutdownSignals>(stop);

  runnercfg::File file(sys::JoinPath(cfg.work_dir, "settings.json"));
  runnercfg::Tracker jobs;
  // The service's metrics: every task that counts in them is joined, and
  // the endpoint that reads them shut down, before they go.
  service::metrics::Registry metrics;
  // Every Docker invocation of this run, with what it learns of the daemon
  // and the count of its failures.
  runner::docker::Client docker(cfg.docker, runner::docker::RunnerID(cfg.url, cfg.work_dir),
                                sys::SystemProcesses());
  // The registries every job shares: the claims on workspaces and Docker
  // names, the preset builds' locks and gate, the leases on cache folders.
  runner::Claims claims;
  runner::imagebuild::Builds builds;
  runner::cache::CacheLeases leases;
  const runner::Shared shared{docker, sys::SystemProcesses(), claims, builds, leases};
  forge::Client c(cfg, log, file, jobs, docker);
  (void)c.Settings();
  if (auto err = c.Heartbeat(shutdown); !err.ok()) {
    signals.reset();
    return base::Errorf("cannot reach Vantrel: %w", err);
  }
  // Which client the configured one is, and which job limits its daemon
  // ignores: asked once, before the first status and job.
  {
    auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(shutdown, kLeftoverLimit));
    auto flavour = docker.DetectFlavour(ctx);
    auto ignored = docker.ProbeLimits(ctx).NotEnforced();
    cancel();
    if (!ignored.empty()) {
      std::string names;
      for (const auto& name : ignored) names += (names.empty() ? "" : ",") + name;
      log.Warn("job limits not enforced",
               {{"client", runner::docker::FlavourName(flavour)}, {"limits", names}});
    }
  }
  runnercfg::Status st = c.Status();
  log.Info("vantrel-runner started", {{"url", http::RedactURL(cfg.url)},
                                      {"name", st.Name},
                                      {"version", config::kVersion},
                                      {"concurrency", c.Settings().Concurrency}});
  // The web console, unless ui_listen is "off"; it stops on the shutdown
  // cancellation and is destroyed before the client it uses.
  auto webUI = startWebUI(shutdown, cfg, log, c, file, jobs);
  // The metrics endpoint, only when asked for; it reads the client, so it
  // is shut down before the client goes.
  std::unique_ptr<MetricsEndpoint> metricsEndpoint;
  if (!cfg.metrics_listen.empty()) {
    auto started = MetricsEndpoint::Start(
        cfg.metrics_listen, metrics,
        [&c, &jobs] {
          runnercfg::Settings s = c.Settings();
          // Held requests (failures of this host in a row) idle the slots as a pause does.
          return s.Paused || jobs.RequestsHeld()
                     ? int64_t{0}
                     : std::clamp<int64_t>(s.Concurrency, 0, service::kWorkerSlots);
        },
        [&docker] { return docker.Failures(); }, log);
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
    if (auto err = runner::RemoveLeftovers(ctx, docker); !err.ok()) {
      log.Warn("leftovers", {{"err", err}});
    }
  }

  // Jobs a stopped runner could not report are reported in the background,
  // so that a forge that is down does not hold up the start; the slots
  // leave them alone meanwhile.
  service::JobSet running;
  std::thread recovery([&, ctx = shutdown, dirs = spool::SpoolDirs(cfg.work_dir)] {
    service::RecoverJobs(ctx, c, running, dirs, base::Clock::now() + forge::kDeliveryWindow, metrics);
  });

  // Workspaces that could not be removed (a stopped runner's among them)
  // are tried again in the background.
  std::thread stale([&, ctx = shutdown] { service::StaleTreeLoop(ctx, c); });

  std::thread heartbeats([&, ctx = shutdown] { service::HeartbeatLoop(ctx, c, metrics); });
  std::vector<std::thread> slots;
  slots.reserve(service::kWorkerSlots);
  service::IdleSlots idle;
  for (int i = 0; i < service::kWorkerSlots; ++i) {
    slots.emplace_back([&, i, ctx = shutdown, cancel = stop] {
      service::WorkerSlot(i, ctx, cancel, once, c, running, idle, metrics, shared);
    });
  }
  // Under systemd: ready now that the slots run. The notifier lives until
  // the drain is over, so the watchdog keeps watching it; its probe takes
  // the settings and tracker locks that every slot needs.
  service::ServiceNotifier notifier(service::SystemdNotify(), shutdown, service::SystemdWatchdog(), [&] {
    (void)c.Settings();
    (void)jobs.SafeToUpgrade();
  });
  notifier.Ready();
  for (auto& t : slots) t.join();
  // The heartbeat task, the recovery and the retry of stale trees end on
  // the same cancellation; waiting for them keeps them from outliving the
  // client they use.
  heartbeats.join();
  recovery.join();
  stale.join();
  if (metricsEndpoint) metricsEndpoint->Shutdown();
  signals.reset();
  log.Info("vantrel-runner stopped");
  return base::Error();
}

}  // namespace vantrel::app
