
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
#include "service/deps.h"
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

struct runFlags {
  std::string config;
  bool once = false;
};

base::Result<runFlags> parseRunFlags(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("run", io.err);
  runFlags f;
  // Fixed texts: operators depend on them; do not reword.
  flags.String("config", &f.config, config::DefaultConfigPath(), "config file");
  flags.Bool("once", &f.once, false, "run at most one job, then exit (for tests)");
  if (auto err = flags.Parse(args); !err.ok()) return err;
  return f;
}

// The data directory is the runner's user's alone: another local user who
// could enter a workspace could run a setuid program a job's root left
// there, or read private sources. Earlier versions made it 0755; it is
// tightened before any job runs (the directories in it by checkDataDirs).
void tightenDataDir(const std::string& work_dir, base::Logger& log) {
  if (auto err = sys::MakePrivateDir(work_dir); !err.ok())
    log.Warn("data directory", {{"path", work_dir}, {"err", err}});
}

// The lock is held until `run` returns: a second runner on this data
// directory is refused here, before it touches a container, a network, a
// spool or a workspace of the first. A runner that could not write its
// workspaces or spools would take every queued job and fail it: it does
// not start at all.
base::Result<sys::FileLock> takeDataDir(const std::string& work_dir, base::Logger& log) {
  auto lock = lockDataDir(work_dir);
  if (!lock) return lock.error();
  tightenDataDir(work_dir, log);
  if (auto err = checkDataDirs(work_dir); !err.ok()) return err;
  return lock;
}

// Reads the settings once and sends the first heartbeat: a forge that
// cannot be reached stops `run` before anything else starts.
base::Error reachForge(const base::Context& shutdown, forge::Client& c) {
  (void)c.Settings();
  // Fixed text: operators depend on it; do not reword.
  if (auto err = c.Heartbeat(shutdown); !err.ok()) return base::Errorf("cannot reach Vantrel: %w", err);
  return base::Error();
}

// Which client the configured one is, and which job limits its daemon
// ignores: asked once, before the first status and job.
void warnUnenforcedJobLimits(const base::Context& shutdown, const runner::docker::Client& docker,
                             base::Logger& log) {
  auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(shutdown, kLeftoverLimit));
  auto flavour = docker.DetectFlavour(ctx);
  auto ignored = docker.ProbeLimits(ctx).NotEnforced();
  cancel();
  if (ignored.empty()) return;
  std::string names;
  for (const auto& name : ignored) names += (names.empty() ? "" : ",") + name;
  log.Warn("job limits not enforced", {{"client", runner::docker::FlavourName(flavour)}, {"limits", names}});
}

void logStarted(const config::Config& cfg, forge::Client& c, base::Logger& log) {
  runnercfg::Status st = c.Status();
  // Fixed text of the service log: do not reword.
  log.Info("vantrel-runner started", {{"url", http::RedactURL(cfg.url)},
                                      {"name", st.Name},
                                      {"version", config::kVersion},
                                      {"concurrency", c.Settings().Concurrency}});
}

// The metrics endpoint, only when asked for; it reads the client, so it
// is shut down before the client goes. Nothing when it is not asked for
// or cannot listen (logged).
std::unique_ptr<MetricsEndpoint> startMetricsEndpoint(const config::Config& cfg,
                                                      service::metrics::Registry& metrics, forge::Client& c,
                                                      runnercfg::Tracker& jobs,
                                                      const runner::docker::Client& docker,
                                                      base::Logger& log) {
  if (cfg.metrics_listen.empty()) return nullptr;
  auto started = MetricsEndpoint::Start(
      cfg.metrics_listen, metrics,
      [&c, &jobs] {
        runnercfg::Settings s = c.Settings();
        // Held requests (failures of this host in a row) idle the slots as a pause does.
        return s.Paused || jobs.RequestsHeld() ? int64_t{0}
                                               : std::clamp<int64_t>(s.Concurrency, 0, service::kWorkerSlots);
      },
      [&docker] { return docker.Failures(); }, log);
  if (!started) {
    log.Warn("metrics", {{"listen", cfg.metrics_listen}, {"err", started.error()}});
    return nullptr;
  }
  log.Info("metrics", {{"listen", cfg.metrics_listen}});
  return std::move(*started);
}

// Leftovers of a stopped runner: its labelled containers and networks go
// before any job of this run creates its own. Objects of other runners on
// the same daemon carry other labels and stay.
void removeLeftovers(const base::Context& shutdown, const runner::docker::Client& docker, base::Logger& log) {
  auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(shutdown, kLeftoverLimit));
  if (auto err = runner::RemoveLeftovers(ctx, docker); !err.ok()) log.Warn("leftovers", {{"err", err}});
}

// Jobs a stopped runner could not report are reported in the background,
// so that a forge that is down does not hold up the start; the slots
// leave them alone meanwhile.
std::thread startRecovery(const base::Context& shutdown, forge::Client& c, const service::Deps& deps,
                          service::JobSet& running, service::metrics::Registry& metrics) {
  return std::thread(
      [&c, &deps, &running, &metrics, ctx = shutdown, dirs = spool::SpoolDirs(deps.cfg.work_dir)] {
        service::RecoverJobs(ctx, c, deps, running, dirs, base::DeadlineClock::now() + forge::kDeliveryWindow,
                             metrics);
      });
}

// Workspaces that could not be removed (a stopped runner's among them)
// are tried again in the background.
std::thread startStaleTreeRetry(const base::Context& shutdown, const service::Deps& deps) {
  return std::thread([&deps, ctx = shutdown] { service::StaleTreeLoop(ctx, deps); });
}

std::thread startHeartbeats(const base::Context& shutdown, forge::Client& c, const service::Deps& deps,
                            service::metrics::Registry& metrics) {
  return std::thread(
      [&c, &deps, &metrics, ctx = shutdown] { service::HeartbeatLoop(ctx, c, deps, metrics); });
}

std::vector<std::thread> startWorkerSlots(const base::Context& shutdown, const base::CancelFunc& stop,
                                          bool once, forge::Client& c, const service::Deps& deps,
                                          service::JobSet& running, service::IdleSlots& idle,
                                          service::metrics::Registry& metrics, const runner::Shared& shared) {
  std::vector<std::thread> slots;
  slots.reserve(service::kWorkerSlots);
  for (int i = 0; i < service::kWorkerSlots; ++i) {
    slots.emplace_back(
        [&c, &deps, &running, &idle, &metrics, &shared, i, once, ctx = shutdown, cancel = stop] {
          service::WorkerSlot(i, ctx, cancel, once, c, deps, running, idle, metrics, shared);
        });
  }
  return slots;
}

// Tells systemd about the service (sdnotify.h). The notifier must live
// until the drain is over, so the watchdog keeps watching it; its probe
// takes the settings and tracker locks that every slot needs.
service::ServiceNotifier makeNotifier(const base::Context& shutdown, forge::Client& c,
                                      runnercfg::Tracker& jobs) {
  return service::ServiceNotifier(service::SystemdNotify(), shutdown, service::SystemdWatchdog(),
                                  [&c, &jobs] {
                                    (void)c.Settings();
                                    (void)jobs.SafeToUpgrade();
                                  });
}

// The slots end on the shutdown (or after one job with --once); the
// heartbeat task, the recovery and the retry of stale trees end on the
// same cancellation. Waiting for them all keeps them from outliving the
// client they use.
void waitForTasks(std::vector<std::thread>& slots, std::thread& heartbeats, std::thread& recovery,
                  std::thread& stale) {
  for (auto& t : slots) t.join();
  heartbeats.join();
  recovery.join();
  stale.join();
}

}  // namespace

// The `run` command, step by step. What the steps share lives here, made
// in this order so that each is destroyed after everything that uses it:
// the threads, the metrics endpoint and the console before the client,
// the settings file and the tracker.
base::Error RunCommand(std::span<const std::string> args, const Streams& io) {
  auto flags = parseRunFlags(args, io);
  if (!flags) return flags.error();
  auto loaded = config::LoadConfig(flags->config);
  if (!loaded) return loaded.error();
  const config::Config& cfg = *loaded;
  base::Logger log(io.err);
  auto dataLock = takeDataDir(cfg.work_dir, log);
  if (!dataLock) return dataLock.error();
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  auto signals = std::make_unique<service::ShutdownSignals>(stop);

  runnercfg::File file(sys::JoinPath(cfg.work_dir, "settings.json"));
  runnercfg::Tracker jobs;
  // The service's metrics: every task that counts in them is joined, and
  // the endpoint that reads them shut down, before they go.
  service::metrics::Registry metrics;
  // The workspaces moved aside: tried again by the service, counted in
  // the client's status.
  runnercfg::StaleTrees stale;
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
  forge::Client c(cfg, file, stale, docker);
  // What the service needs beside the forge protocol.
  const service::Deps deps{cfg, log, jobs, stale, [&c] { return c.Settings(); }};
  if (auto err = reachForge(shutdown, c); !err.ok()) {
    signals.reset();
    return err;
  }
  warnUnenforcedJobLimits(shutdown, docker, log);
  logStarted(cfg, c, log);
  // The web console, unless ui_listen is "off"; it stops on the shutdown
  // cancellation and is destroyed before the client it uses.
  auto webUI = startWebUI(shutdown, cfg, log, c, file, jobs);
  std::unique_ptr<MetricsEndpoint> metricsEndpoint = startMetricsEndpoint(cfg, metrics, c, jobs, docker, log);
  removeLeftovers(shutdown, docker, log);

  service::JobSet running;
  std::thread recovery = startRecovery(shutdown, c, deps, running, metrics);
  std::thread staleRetry = startStaleTreeRetry(shutdown, deps);
  std::thread heartbeats = startHeartbeats(shutdown, c, deps, metrics);
  service::IdleSlots idle;
  std::vector<std::thread> slots =
      startWorkerSlots(shutdown, stop, flags->once, c, deps, running, idle, metrics, shared);
  service::ServiceNotifier notifier = makeNotifier(shutdown, c, jobs);
  notifier.Ready();  // under systemd: ready now that the slots run
  waitForTasks(slots, heartbeats, recovery, staleRetry);

  if (metricsEndpoint) metricsEndpoint->Shutdown();
  signals.reset();
  log.Info("vantrel-runner stopped");
  return base::Error();
}

}  // namespace vantrel::app
