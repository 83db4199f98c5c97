#include "runner/runner.h"

#include <filesystem>
#include <future>
#include <system_error>

#include "base/format.h"
#include "base/strings.h"
#include "runner/cache/cache.h"
#include "runner/claims.h"
#include "runner/docker/docker.h"
#include "runner/exec.h"
#include "runner/imagebuild/resolve.h"
#include "runner/leavewatch.h"
#include "runner/logcheck.h"
#include "runner/logfeed.h"
#include "runner/owned.h"
#include "runner/removal.h"
#include "runner/services.h"
#include "runner/tree/treefile.h"
#include "sys/fs.h"
#include "sys/tempdir.h"

namespace vantrel::runner {

namespace {

cache::CacheList cacheList(const Job& job) { return {job.CacheKey, job.CachePaths}; }

constexpr const char* kScriptName = ".vantrel-job.sh";

// Handing a workspace back gets at most this long, within the job's own
// cancellation and time limit.
constexpr auto kReclaimLimit = std::chrono::minutes(5);

// How much of the job container client's last output is kept to recognise
// the daemon's refusal of a taken name.
constexpr size_t kOutputTail = 4096;

// Reading the daemon's log of the job container after its end gets this
// long, within the job's own cancellation.
constexpr auto kLogCheckLimit = std::chrono::minutes(5);

// Keeps the last kOutputTail bytes of what passed.
void keepTail(std::string& tail, std::string_view bytes) {
  tail.append(bytes);
  if (tail.size() > kOutputTail) tail.erase(0, tail.size() - kOutputTail);
}

// `text` as one log line: a Docker client's message may run over several
// lines, and a job's path may hold any byte.
std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Refuses the job when a variable of it or of one of its services cannot
// reach its container as it is, before anything of the job runs.
base::Error checkVariables(const RemotePayload& payload) {
  for (const auto& [name, value] : payload.Env) {
    if (auto err = docker::CheckVariable(name, value); !err.ok()) return err;
  }
  for (const auto& service : payload.Job.Services) {
    for (const auto& [name, value] : service.Variables) {
      if (auto err = docker::CheckVariable(name, value); !err.ok())
        return base::Errorf("service %q: %w", service.Name, err);
    }
  }
  return base::Error();
}

// The job's and its services' images resolved; the names are left to the
// caller.
ContainerPlan resolveImages(const base::Context& ctx, const imagebuild::ImageControls& ic, const Job& job) {
  ContainerPlan plan;
  plan.job = job;
  imagebuild::ResolvedImage image = imagebuild::resolveImage(ctx, ic, job.Image);
  plan.lines = std::move(image.Lines);
  plan.image = std::move(image.Ref);
  if (plan.err = image.Err; !plan.err.ok()) return plan;
  for (auto& svc : plan.job.Services) {
    imagebuild::ResolvedImage resolved = imagebuild::resolveImage(ctx, ic, svc.Name);
    for (auto& line : resolved.Lines) plan.lines.push_back(std::move(line));
    if (plan.err = resolved.Err; !plan.err.ok()) return plan;
    svc.Name = std::move(resolved.Ref);
  }
  return plan;
}

}  // namespace

Runner::Runner(std::string git, std::string storage, std::string network, const Shared& shared)
    : GitBin(std::move(git)),
      Docker(shared.Docker),
      Network(std::move(network)),
      ID(shared.Docker.RunnerID()),
      procs_(shared.Procs),
      shared_(shared),
      storage_(std::move(storage)) {}

void Runner::Configure(const images::OverrideMap& overrides, const runnercfg::Settings& settings) {
  base::WriterLock lock(mu_);
  ctl_.run_args = settings.RunArgs();
  ctl_.pull = settings.PullPolicy;
  ctl_.cache_dirs = settings.CacheDirectories ? cache::CacheDirs::tree : cache::CacheDirs::skip;
  ctl_.presets = overrides;
  ctl_.set = true;
}

Control Runner::controls() const {
  base::ReaderLock lock(mu_);
  return ctl_;
}

std::string Runner::storage() const {
  base::ReaderLock lock(mu_);
  return storage_;
}

docker::JobRun Runner::jobRun(const std::string& container, const std::string& network,
                              const std::string& workspace, const std::string& image,
                              const std::string& cidfile) const {
  Control c = controls();
  docker::JobRun run;
  run.container = container;
  run.network = network;
  run.workspace = workspace;
  run.limits = c.run_args;
  run.pull_never = c.pull == "never";
  run.image = image;
  run.script = std::string("/workspace/") + kScriptName;
  run.cidfile = cidfile;
  return run;
}

std::vector<std::string> Runner::jobRunArgs(const std::string& container, const std::string& network,
                                            const std::string& workspace,
                                            const std::vector<std::string>& var_names,
                                            const std::string& image) const {
  return docker::JobRunArgs(jobRun(container, network, workspace, image, ""), ID, var_names);
}

base::Error Runner::RunRemote(const base::Context& ctx, const std::string& workspace, OutputFunc out,
                              const DirOp& clone, const DirOp& inputs, const RemotePayload& payload) {
  LogFeed feed(std::move(out), Marks);
  LogSink sink([&feed](std::string_view line) { feed.line(line); }, payload.Mask);
  // Fixed text of the job log: do not reword.
  sink.emit("section_start:prepare:Preparing the docker executor");
  if (auto err = checkVariables(payload); !err.ok()) {
    sink.closeSection();
    return err;
  }
  // Held until the job is done with them, its clean-up included.
  auto claim = claimNames(shared_.Names, jobObjects(payload.Job, workspace), ID);
  if (!claim) {
    sink.closeSection();
    return claim.error();
  }
  auto plan = prepareAndPlan(ctx, sink, workspace, clone, inputs, payload);
  if (!plan) {
    sink.closeSection();
    return plan.error();
  }
  base::Error job_err = execContainer(ctx, sink, feed, workspace, payload.Env, *plan);
  return afterContainer(ctx, sink, workspace, std::move(job_err), payload);
}

base::Result<ContainerPlan> Runner::prepareAndPlan(const base::Context& ctx, LogSink& sink,
                                                   const std::string& workspace, const DirOp& clone,
                                                   const DirOp& inputs, const RemotePayload& payload) {
  // Image resolution, making way for the container name and starting the
  // services need nothing from the workspace, so they run while it is
  // prepared: each is a Docker client start of its own (a service's a
  // container start), and the clone and checkout wait on git and the
  // forge. Their lines and errors are taken only once the workspace is
  // ready, in the order they would have come in one after the other; a
  // failed preparation cancels them, stops the services, and reports only
  // its own error.
  auto [plan_ctx, cancel_plan] = base::CancelOnExit::Wrap(base::Context::WithCancel(ctx));
  std::future<ContainerPlan> planned;
  try {
    planned = std::async(std::launch::async, [this, plan_ctx = plan_ctx, &payload] {
      return planContainer(plan_ctx, payload.Job);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the plan is made once the workspace is ready.
  }
  if (auto err = prepare(ctx, sink, workspace, clone, inputs, payload); !err.ok()) {
    cancel_plan();
    if (planned.valid()) {
      ContainerPlan unused = planned.get();
      if (unused.network && unused.network->stop) unused.network->stop();
    }
    return err;
  }
  return planned.valid() ? planned.get() : planContainer(plan_ctx, payload.Job);
}

base::Error Runner::afterContainer(const base::Context& ctx, LogSink& sink, const std::string& workspace,
                                   base::Error job_err, const RemotePayload& payload) {
  // What the container made belongs to its user: before anything of it is
  // read (artifacts, cache) or removed, the runner's user gets it back. A
  // canceled or timed-out job reads nothing more; the clean-up after it
  // hands back what it cannot remove.
  if (ctx.Done() || IsLeftRunning(job_err)) return job_err;
  if (auto err = Reclaim(ctx, workspace); !err.ok()) {
    sink.emit(oneLine(
        base::Format("WARNING: the workspace could not be handed back to the runner: %s", err.Message())));
  }
  if (!job_err.ok()) return job_err;
  if (auto err = checkArtifacts(workspace, payload.Job.ArtifactPaths); !err.ok()) return err;
  return saveJobCache(ctx, sink, workspace, payload);
}

base::Error Runner::checkArtifacts(const std::string& workspace,
                                   const std::vector<std::string>& paths) const {
  // The archive writer opens each artifact through this same function:
  // what passes here is what gets archived. Links read as the container
  // reads them, and nothing outside the workspace is looked at, so the
  // answer tells a job nothing about the host.
  for (const auto& path : paths) {
    auto file = tree::OpenRegularInTree(workspace, path, tree::kJobWorkspace);
    if (file.ok()) continue;
    const base::Error& err = file.error();
    if (sys::IsNotExist(err) || tree::IsNotRegularFile(err) || tree::IsOutsidePath(err)) {
      // Fixed text: do not reword.
      return base::Errorf("artifact %s ontbreekt", path);
    }
    return base::Errorf("artifact %s cannot be read: %w", path, err);
  }
  return base::Error();
}

base::Error Runner::saveJobCache(const base::Context& ctx, LogSink& sink, const std::string& workspace,
                                 const RemotePayload& payload) {
  return cache::saveCache(
      ctx, shared_.Leases, storage(), payload.RepoID, workspace, cacheList(payload.Job),
      [&sink](std::string_view path, const base::Error& err) {
        sink.emit(oneLine(base::Format("WARNING: cache file %q not saved: %s", path, err.Message())));
      },
      controls().cache_dirs,
      [&sink](std::string_view path) {
        sink.emit(
            base::Format("WARNING: cache path %q is a directory; only files are cached, so nothing was "
                         "saved for it",
                         path));
      });
}

base::Error Runner::Reclaim(const base::Context& ctx, const std::string& workspace) {
  if (!reclaimNeeded()) return base::Error();
  std::string image, container;
  {
    base::ReaderLock lock(mu_);
    image = ran_image_;
    container = ran_container_;
  }
  // Costs a container start; a tree that is all the runner's already
  // (nothing made, or a rootless daemon) goes without.
  if (image.empty() || !foreignInTree(workspace)) return base::Error();
  auto [limited, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(ctx, kReclaimLimit));
  base::Error err = reclaimWorkspace(limited, Docker, image, container, workspace);
  if (!err.ok() && Warn) Warn("hand back workspace", err);
  return err;
}

base::Error Runner::prepare(const base::Context& ctx, LogSink&, const std::string& workspace,
                            const DirOp& clone, const DirOp& inputs, const RemotePayload& payload) {
  // Fixed text: do not reword.
  if (auto err = clearWorkDir(workspace, Stale); !err.ok())
    return base::Errorf("runner_system_failure: work dir: %w", err);
  // The workspace's parent is private to the runner's user: no other
  // local user may reach what a job leaves there (a setuid file its root
  // made, private sources). The workspace itself stays 0755, so that a
  // container whose image runs as another user can use /workspace; the
  // container reaches it through the bind mount, not through the parent.
  // Both fail only for a reason of this host (the data directory's owner,
  // mode or file system), never for one of the job's.
  // Fixed text: do not reword.
  if (auto err = sys::MakePrivateDir(sys::Dir(workspace)); !err.ok())
    return base::Errorf("runner_system_failure: work dir: %w", err);
  // Fixed text: do not reword.
  if (auto err = sys::MkdirAll(workspace, 0755); !err.ok())
    return base::Errorf("runner_system_failure: work dir: %w", err);
  // Fixed text: do not reword.
  if (auto err = clone(ctx, workspace); !err.ok()) return base::Errorf("clone: %w", err);
  // A commit text from the server must never be read as an option. A
  // commit name does not begin with "-", so one that does is refused here;
  // "--end-of-options" would say the same to git, but the checkout of git
  // 2.39 (Debian 12's) takes it for a path and fails every job. The "--"
  // after it keeps the commit from being read as a path.
  if (payload.SHA.starts_with('-')) {
    return base::Errorf("checkout %s: a commit name must not begin with \"-\"", payload.SHA);
  }
  auto checkout = execOut(ctx, GitBin, {"-C", workspace, "checkout", "--detach", payload.SHA, "--"}, procs_);
  // Fixed text: do not reword.
  if (!checkout) return base::Errorf("checkout %s: %w", payload.SHA, checkout.error());
  if (auto err = cache::restoreCache(ctx, shared_.Leases, storage(), payload.RepoID, workspace,
                                     cacheList(payload.Job), controls().cache_dirs);
      !err.ok())
    return err;
  // Fixed text: do not reword.
  if (auto err = inputs(ctx, workspace); !err.ok()) return base::Errorf("artifacts: %w", err);
  // The repository may hold a link (or anything else) by the script's
  // name: it is replaced, never written through.
  if (auto err = tree::WriteFileInTree(workspace, kScriptName, tree::kJobWorkspace, payload.Script, 0755);
      !err.ok())
    return err;
  return base::Error();
}

ContainerPlan Runner::planContainer(const base::Context& ctx, const Job& job) const {
  Control c = controls();
  imagebuild::ImageControls ic;
  ic.Docker = &Docker;
  ic.PresetBuilds = &shared_.Builds;
  ic.Pull = c.pull;
  if (c.set) ic.Presets = c.presets;

  // The plain names unless another runner (or anything not of this runner)
  // holds one of them. A job container of the chosen name left by a killed
  // run of this runner goes; anything else of that name fails the job
  // before services start. The names are looked at while the images are
  // resolved (each look a client start of its own); the images' lines and
  // errors come first.
  std::future<PlacedNames> placing;
  try {
    placing = std::async(std::launch::async, [this, &ctx, &job] { return placeJob(ctx, Docker, job); });
  } catch (const std::system_error&) {
    // No thread to be had: the names are looked at after the images.
  }
  ContainerPlan plan = resolveImages(ctx, ic, job);
  PlacedNames placed = placing.valid() ? placing.get() : placeJob(ctx, Docker, job);
  plan.names = std::move(placed.names);
  if (plan.err.ok()) plan.err = std::move(placed.err);
  if (plan.err.ok()) plan.network = startJobServices(ctx, plan, plan.names);
  return plan;
}

base::Error Runner::execContainer(const base::Context& ctx, LogSink& sink, LogFeed& feed,
                                  const std::string& workspace,
                                  const std::map<std::string, std::string>& vars, const ContainerPlan& plan) {
  for (const auto& line : plan.lines) sink.emit(line);
  if (!plan.err.ok()) {
    sink.closeSection();
    return plan.err;
  }
  bool taken = false;
  base::Error err = runContainer(ctx, sink, feed, workspace, vars, plan, plan.names, plan.network, taken);
  if (!taken || !plan.names.suffix.empty()) return err;
  // Another runner created an object of one of the plain names between the
  // look in planContainer and the creation here. Nothing of this job's ran:
  // it starts over once under its suffixed names, which only this runner
  // uses.
  JobNames suffixed = jobNames(plan.job, nameSuffix(ID));
  sink.emit("Docker names of job taken by another runner on this daemon; using " + suffixed.container);
  if (auto way = makeWay(ctx, Docker, {ObjectKind::kContainer, suffixed.container}); !way.ok()) return way;
  return runContainer(ctx, sink, feed, workspace, vars, plan, suffixed, startJobServices(ctx, plan, suffixed),
                      taken);
}

base::Error Runner::runContainer(const base::Context& ctx, LogSink& sink, LogFeed& feed,
                                 const std::string& workspace, const std::map<std::string, std::string>& vars,
                                 const ContainerPlan& plan, const JobNames& names,
                                 const base::Result<JobNetwork>& network, bool& taken) {
  taken = false;
  sink.closeSection();
  if (!network) {
    taken = NameTaken(network.error());
    return network.error();
  }
  // On every way out the container goes, then the services; unless the
  // job is left running for the next start.
  ContainerRemoval removal(Docker, names.container, network->stop);
  feed.start();
  if (OnContainer) {
    OnContainer(StartedContainer{names.container, plan.job.Services.empty() ? "" : names.network,
                                 plan.job.Services.empty() ? "" : network->network, names.services,
                                 plan.image, Marks ? Marks->logged() : 0});
  }
  ClientRun run = runClient(ctx, sink, feed, workspace, vars, plan, names.container, network->network);
  if (run.left) {
    // Not flushed: a line the container has not ended yet is read again
    // whole from the daemon's log by the next start.
    removal.keep();
    return LeftRunning();
  }
  if (!run.own_id.empty()) removal.ownID(run.own_id);
  std::string notice;
  if (run.exit && containerRanToEnd(*run.exit) && !ctx.Done()) {
    notice = completeOutput(ctx, sink, run.own_id.empty() ? names.container : run.own_id, run.out, run.err);
  }
  sink.flush();
  if (!notice.empty()) sink.emit(notice);
  return clientError(ctx, run, names.container, taken);
}

base::Result<JobNetwork> Runner::startJobServices(const base::Context& ctx, const ContainerPlan& plan,
                                                  const JobNames& names) const {
  if (plan.job.Services.empty()) return JobNetwork{Network.empty() ? "bridge" : Network, {}};
  auto started = startServices(ctx, Docker, plan.job, names);
  if (!started) return started.error();
  return JobNetwork{started->network_id, started->stop};
}

Runner::ClientRun Runner::runClient(const base::Context& ctx, LogSink& sink, LogFeed& feed,
                                    const std::string& workspace,
                                    const std::map<std::string, std::string>& vars, const ContainerPlan& plan,
                                    const std::string& container, const std::string& network) {
  ClientRun run;
  // The client writes the container's ID here once the daemon has created
  // it: a client that failed with the file still empty created nothing, so
  // a name conflict then means the job never ran.
  sys::TempDir cid_dir;
  std::string cid_file;
  if (cid_dir.Create("vantrel-cid-").ok()) cid_file = sys::JoinPath(cid_dir.path(), "cid");
  run.cid_checked = !cid_file.empty();
  // The client adds "-e NAME" per variable and puts the values into its
  // own environment only (names it reads itself go through an env file
  // that is a pipe).
  docker::Invocation inv =
      docker::JobRunInvocation(jobRun(container, network, workspace, plan.image, cid_file), ID,
                               std::vector<docker::Var>(vars.begin(), vars.end()));
  // The last bytes of the output are kept: when no container was created,
  // all of it is the client's own. What the client passed on of each
  // stream is counted, to check against the daemon's log at the end.
  inv.stream = [&sink, &feed, &run](std::string_view bytes) {
    feed.container(sink, StreamKind::out, bytes);
    run.out.Add(bytes);
    keepTail(run.tail, bytes);
  };
  inv.stream_err = [&sink, &feed, &run](std::string_view bytes) {
    feed.container(sink, StreamKind::err, bytes);
    run.err.Add(bytes);
    keepTail(run.tail, bytes);
  };
  {
    base::WriterLock lock(mu_);
    ran_image_ = plan.image;
    ran_container_ = container;
  }
  {
    // A restart that keeps jobs ends the client once the container exists
    // (its ID file says so): the container runs on for the next start.
    auto [client_ctx, kill_client] = base::CancelOnExit::Wrap(base::Context::WithCancel(ctx));
    LeaveWatch watch(Leave, cid_file, kill_client);
    run.exit = Docker.RunToExit(client_ctx, inv);
    run.left = watch.stop();
  }
  run.inv = std::move(inv);
  if (!cid_file.empty()) {
    if (auto cid = sys::ReadFile(cid_file); cid.ok()) run.own_id = std::string(base::TrimSpace(*cid));
  }
  return run;
}

base::Error Runner::clientError(const base::Context& ctx, const ClientRun& run, const std::string& container,
                                bool& taken) {
  // Fixed text: do not reword.
  if (!run.exit) return base::Errorf("container ended with an error: %w", run.exit.error());
  base::Error err = docker::ExitError(run.inv, *run.exit);
  if (err.ok()) return base::Error();
  if (run.exit->code == 125 && run.cid_checked && !ctx.Done()) {
    bool created = !run.own_id.empty();
    // The holder of the name may have ended (and gone, --rm) before the
    // look: then the daemon's refusal in the output tells. So does a
    // network name that another runner's network carries too.
    taken = !created && (holderOf(ctx, Docker, {ObjectKind::kContainer, container}) == Holder::kOther ||
                         NameRefused(run.tail));
  }
  // Fixed text: do not reword.
  return base::Errorf("container ended with an error: %w", err);
}

std::string Runner::completeOutput(const base::Context& ctx, LogSink& sink, const std::string& container,
                                   const StreamTally& out, const StreamTally& err) {
  auto [limited, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(ctx, kLogCheckLimit));
  LogCheckResult r = completeFromDaemonLog(limited, Docker, container, out, err, sink);
  if (r.kind == LogCheck::completed && Warn) {
    Warn("job log completed from the daemon's log",
         base::Errorf("the docker client left out %d bytes of the job's output", r.fetched));
  }
  std::string notice = logCheckNotice(r);
  if (!notice.empty() && Warn) Warn("job log incomplete", r.err);
  return notice;
}

namespace {
struct LeftRunningDetail : base::ErrorDetail {};
}  // namespace

base::Error LeftRunning() {
  return base::Error("the job was left running for the next start of the runner",
                     std::make_shared<LeftRunningDetail>());
}

bool IsLeftRunning(const base::Error& err) { return err.As<LeftRunningDetail>() != nullptr; }

bool containerRanToEnd(const sys::Exit& exit) {
  // `docker run` passes the container's own exit status on. 125, 126 and
  // 127 are also the client's own failures (the daemon refused, the
  // command could not be run); a client killed by us or by a signal may
  // have left the container running.
  if (exit.killed || exit.signal != 0 || exit.code < 0) return false;
  return exit.code < 125 || exit.code > 127;
}

}  // namespace vantrel::runner
