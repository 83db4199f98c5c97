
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
#include "runner/docker/docker.h"
#include "runner/exec.h"
#include "runner/owned.h"
#include "runner/runnerid.h"
#include "service/adopt.h"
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

// The data directory is the runner's user's alone: another local user who
// could enter a workspace could run a setuid program a job's root left
// there, or read private sources. Earlier versions made it 0755; it is
// tightened before any job runs (the directories in it by checkDataDirs).
void tightenDataDir(const std::string& work_dir, base::Logger& log) {
  if (auto err = runner::MakePrivateDir(work_dir); !err.ok())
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
  forge::Client c(cfg, log, file, jobs);
  (void)c.Settings();
  if (auto err = c.Heartbeat(shutdown); !err.ok()) {
    signals.reset();
    return base::Errorf("cannot reach Vantrel: %w", err);
  }
  // Which client the configured one is, and which job limits its daemon
  // ignores: asked once, before the first status and job.
  {
    auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(shutdown, kLeftoverLimit));
    auto flavour = runner::docker::DetectFlavour(ctx, cfg.docker);
    auto ignored = runner::docker::ProbeLimitSupport(ctx, cfg.docker).NotEnforced();
    cancel();
    if (!ignored.empty()) {
      std::string names;
      for (const auto& name : ignored) names += (names.empty() ? "" : ",") + name;
      log.Warn("job limits not enforced",
               {{"client", runner::docker::FlavourName(flavour)}, {"limits", names}});
    }
  }
  // A restart reads the settings when it comes.
  auto [watched, end_watch] = base::CancelOnExit::Wrap(base::Context::WithCancel(hangup));
  std::thread restart([&, watched = watched] {
    watched.Wait();
    if (!hangup.Done()) return;
    if (c.Settings().AdoptJobs) {
      leave_jobs();
    } else {
      stop();
    }
  });

  runnercfg::Status st = c.Status();
  log.Info("vantrel-runner started", {{"url", http::RedactURL(cfg.url)},
                                      {"name", st.Name},
                                      {"version", config::kVersion},
                                      {"concurrency", c.Settings().Concurrency}});
  // The web console, unless ui_listen is "off"; it stops on the shutdown
  // cancellation and is destroyed before the client it uses.
  auto webUI = startWebUI(serving, cfg, log, c, file, jobs);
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
        log);
    if (started) {
      metricsEndpoint = std::move(*started);
      log.Info("metrics", {{"listen", cfg.metrics_listen}});
    } else {
      log.Warn("metrics", {{"listen", cfg.metrics_listen}, {"err", started.error()}});
    }
  }

  // Jobs a stopped runner left running go on: each is taken up again in a
  // slot of its own, and its container, services and network stay.
  service::JobSet running(leave);
  std::vector<service::Adoption> adoptions;
  std::set<std::string> adopted_objects;
  if (c.Settings().AdoptJobs) {
    auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(serving, kLeftoverLimit));
    adoptions = service::FindAdoptions(ctx, c, spool::SpoolDirs(cfg.work_dir));
    for (const auto& a : adoptions) {
      (void)running.Claim(a.record.job_id);
      adopted_objects.insert(a.objects.begin(), a.objects.end());
    }
  }

  // Leftovers of a stopped runner: its labelled containers and networks go
  // before any job of this run creates its own. Objects of other runners on
  // the same daemon carry other labels and stay.
  {
    auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(serving, kLeftoverLimit));
    if (auto err = runner::RemoveLeftovers(ctx, cfg.docker, runner::RunnerID(cfg.url, cfg.work_dir),
                                           adopted_objects);
        !err.ok()) {
      log.Warn("leftovers", {{"err", err}});
    }
  }

  // Jobs a stopped runner could not report are reported in the background,
  // so that a forge that is down does not hold up the start; the slots
  // leave them alone meanwhile, and it leaves the adopted ones alone.
  std::thread recovery([&, ctx = serving, dirs = spool::SpoolDirs(cfg.work_dir)] {
    service::RecoverJobs(ctx, c, running, dirs, base::Clock::now() + forge::kDeliveryWindow, metrics);
  });

  // Workspaces that could not be removed (a stopped runner's among them)
  // are tried again in the background.
  std::thread stale([&, ctx = serving] { service::StaleTreeLoop(ctx, c); });

  std::thread heartbeats([&, ctx = serving] { service::HeartbeatLoop(ctx, c, metrics); });
  std::vector<std::thread> slots;
  slots.reserve(service::kWorkerSlots);
  service::IdleSlots idle;
  for (int i = 0; i < service::kWorkerSlots; ++i) {
    slots.emplace_back([&, i, ctx = shutdown, cancel = stop] {
      // The adopted jobs first, one slot each (more than there are slots:
      // in turn), as if the slot had taken them.
      for (size_t k = static_cast<size_t>(i); k < adoptions.size(); k += service::kWorkerSlots) {
        service::AdoptJob(ctx, c, adoptions[k], metrics, sys::SystemProcesses(), running.Leave());
        running.Release(adoptions[k].record.job_id);
      }
      service::WorkerSlot(i, ctx, cancel, once, c, running, idle, metrics);
    });
  }
  // Under systemd: ready now that the slots run. The notifier lives until
  // the drain is over, so the watchdog keeps watching it; its probe takes
  // the settings and tracker locks that every slot needs.
  service::ServiceNotifier notifier(
      service::SystemdNotify(), shutdown, service::SystemdWatchdog(),
      [&] {
        (void)c.Settings();
        (void)jobs.SafeToUpgrade();
      },
      hangup);
  notifier.Ready();
  for (auto& t : slots) t.join();
  // The heartbeat task, the recovery and the retry of stale trees end on
  // the same cancellation; waiting for them keeps them from outliving the
  // client they use.
  heartbeats.join();
  recovery.join();
  stale.join();
  end_watch();
  restart.join();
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
