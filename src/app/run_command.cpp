
#include <algorithm>
#include <memory>
#include <set>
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
#include "service/adopt.h"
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
#include "sys/process_runner.h"

namespace vantrel::app {

namespace {
// Removing a stopped runner's containers may wait for Docker to stop them.
constexpr auto kLeftoverLimit = std::chrono::seconds(60);

struct RunFlags {
  std::string config;
  bool once = false;
};

base::Result<RunFlags> parseRunFlags(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("run", io.err);
  RunFlags f;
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

// What a SIGHUP does is decided when it comes, from the settings then:
// with adopt_jobs on, the running jobs' containers are left to the next
// start; with it off, the restart ends them as a stop does. The watch ends
// on its own once `run` is over.
class RestartWatch {
 public:
  RestartWatch(const base::Context& hangup, forge::Client& c, base::CancelFunc stop,
               base::CancelFunc leave_jobs) {
    auto [watched, end] = base::Context::WithCancel(hangup);
    end_ = end;
    thread_ =
        std::thread([&c, hangup, watched = watched, stop = std::move(stop), leave = std::move(leave_jobs)] {
          watched.Wait();
          if (!hangup.Done()) return;
          if (c.Settings().AdoptJobs) {
            leave();
          } else {
            stop();
          }
        });
  }
  RestartWatch(const RestartWatch&) = delete;
  RestartWatch& operator=(const RestartWatch&) = delete;
  ~RestartWatch() {
    end_();
    thread_.join();
  }

 private:
  base::CancelFunc end_;
  std::thread thread_;
};

// Jobs a stopped runner left running go on: each is taken up again in a
// slot of its own (claimed in `running` now, so that the recovery leaves it
// alone), and its container, services and network stay.
std::vector<service::Adoption> findAdoptions(const base::Context& serving, forge::Client& c,
                                             const service::Deps& deps, const runner::docker::Client& docker,
                                             service::JobSet& running) {
  if (!c.Settings().AdoptJobs) return {};
  auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(serving, kLeftoverLimit));
  std::vector<service::Adoption> adoptions =
      service::FindAdoptions(ctx, deps, docker, spool::SpoolDirs(deps.cfg.work_dir));
  for (const auto& a : adoptions) (void)running.Claim(a.record.job_id);
  return adoptions;
}

// The daemon's IDs of what the adopted jobs use, which the removal of
// leftovers leaves alone.
std::set<std::string> adoptedObjects(const std::vector<service::Adoption>& adoptions) {
  std::set<std::string> objects;
  for (const auto& a : adoptions) objects.insert(a.objects.begin(), a.objects.end());
  return objects;
}

// Leftovers of a stopped runner: its labelled containers and networks go
// before any job of this run creates its own. Objects of other runners on
// the same daemon carry other labels and stay.
void removeLeftovers(const base::Context& serving, const runner::docker::Client& docker,
                     const std::set<std::string>& adopted, base::Logger& log) {
  auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(serving, kLeftoverLimit));
  if (auto err = runner::RemoveLeftovers(ctx, docker, adopted); !err.ok())
    log.Warn("leftovers", {{"err", err}});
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
                                          service::metrics::Registry& metrics, const runner::Shared& shared,
                                          const std::vector<service::Adoption>& adoptions) {
  std::vector<std::thread> slots;
  slots.reserve(service::kWorkerSlots);
  for (int i = 0; i < service::kWorkerSlots; ++i) {
    slots.emplace_back(
        [&c, &deps, &running, &idle, &metrics, &shared, &adoptions, i, once, ctx = shutdown, cancel = stop] {
          // The adopted jobs first, one slot each (more than there are slots:
          // in turn), as if the slot had taken them.
          for (size_t k = static_cast<size_t>(i); k < adoptions.size(); k += service::kWorkerSlots) {
            service::AdoptJob(ctx, c, deps, adoptions[k], metrics, shared, running.Leave());
            running.Release(adoptions[k].record.job_id);
          }
          service::WorkerSlot(i, ctx, cancel, once, c, deps, running, idle, metrics, shared);
        });
  }
  return slots;
}

// Tells systemd about the service (sdnotify.h). The notifier must live
// until the drain is over, so the watchdog keeps watching it; its probe
// takes the settings and tracker locks that every slot needs.
service::ServiceNotifier makeNotifier(const base::Context& shutdown, forge::Client& c,
                                      runnercfg::Tracker& jobs, const base::Context& hangup) {
  return service::ServiceNotifier(
      service::SystemdNotify(), shutdown, service::SystemdWatchdog(),
      [&c, &jobs] {
        (void)c.Settings();
        (void)jobs.SafeToUpgrade();
      },
      hangup);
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
  // `shutdown` ends the jobs (SIGTERM, SIGINT, the end of --once);
  // `hangup` (SIGHUP) is a restart: the program starts again in this
  // process, and with adopt_jobs on `leave` leaves the running jobs'
  // containers to it (with it off, the restart ends them as a stop does).
  // A stop or a restart ends `serving`: the slots, the heartbeat, the
  // console.
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  auto [hangup, hang_up] = base::Context::WithCancel(base::Context::Background());
  auto [leave, leave_jobs] = base::Context::WithCancel(base::Context::Background());
  auto [serving, end_serving] = base::Context::WithCancel(shutdown);
  base::Registration leaving = leave.OnDone([end = end_serving] { end(); });
  auto signals = std::make_unique<service::ShutdownSignals>(stop, hang_up);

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
  RestartWatch restart(hangup, c, stop, leave_jobs);
  logStarted(cfg, c, log);
  // The web console, unless ui_listen is "off"; it stops with the service
  // and is destroyed before the client it uses.
  auto webUI = startWebUI(serving, cfg, log, c, file, jobs);
  std::unique_ptr<MetricsEndpoint> metricsEndpoint = startMetricsEndpoint(cfg, metrics, c, jobs, docker, log);

  service::JobSet running(leave);
  std::vector<service::Adoption> adoptions = findAdoptions(serving, c, deps, docker, running);
  removeLeftovers(serving, docker, adoptedObjects(adoptions), log);

  std::thread recovery = startRecovery(serving, c, deps, running, metrics);
  std::thread staleRetry = startStaleTreeRetry(serving, deps);
  std::thread heartbeats = startHeartbeats(serving, c, deps, metrics);
  service::IdleSlots idle;
  std::vector<std::thread> slots =
      startWorkerSlots(shutdown, stop, flags->once, c, deps, running, idle, metrics, shared, adoptions);
  service::ServiceNotifier notifier = makeNotifier(shutdown, c, jobs, hangup);
  notifier.Ready();  // under systemd: ready now that the slots run
  waitForTasks(slots, heartbeats, recovery, staleRetry);

  if (metricsEndpoint) metricsEndpoint->Shutdown();
  signals.reset();
  if (hangup.Done()) {
    // The program starts again in this process (onto an upgraded binary,
    // when the package replaced it) and takes up the jobs whose containers
    // were left running. The data directory's lock goes with this run.
    log.Info("vantrel-runner restarting");
    return base::ExitWith(kStartAgain, "");
  }
  log.Info("vantrel-runner stopped");
  return base::Error();
}

}  // namespace vantrel::app
