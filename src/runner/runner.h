#pragma once

// The job executor: runs one job on this host, from an empty workspace
// through clone, checkout, cache, inputs and script to `docker run` with
// the workspace mounted, then checks the artifact files and saves the
// cache. One Runner is built per job.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "images/preset.h"
#include "runner/cache/cache_tree.h"
#include "runner/claims.h"
#include "runner/docker/client.h"
#include "runner/docker/run_args.h"
#include "runner/logcheck.h"
#include "runner/logfeed.h"
#include "runner/logsink.h"
#include "runner/outputmarks.h"
#include "runner/remote.h"
#include "runner/services.h"
#include "runner/shared.h"
#include "runnercfg/settings.h"
#include "runnercfg/stale.h"
#include "sys/process.h"
#include "sys/process_runner.h"

namespace vantrel::runner {

// The operator's controls, taken from the settings.
struct Control {
  std::vector<std::string> run_args;                     // resource limits for `docker run`
  std::string pull;                                      // "always", "if-not-present" or "never"
  cache::CacheDirs cache_dirs = cache::CacheDirs::skip;  // directory cache paths: skipped or cached as trees
  images::OverrideMap presets;                           // operator preset overrides
  bool set = false;                                      // Configure was called
};

// The network a job container joins, and the stop operation of the job's
// services (unset without services).
struct JobNetwork {
  std::string network;
  StopServices stop;
};

// What the job container needs before it runs, worked out while the
// workspace is prepared: the resolved job image, the job with its service
// images resolved, the log lines of the resolution in order, the first
// error (image, service image, or making way for the container name), and,
// when there was none, the job's network with its services started.
struct ContainerPlan {
  std::string image;
  Job job;
  JobNames names;  // the job's Docker names on this daemon
  std::vector<std::string> lines;
  base::Error err;
  base::Result<JobNetwork> network = base::Error("services not started");
};

// Whether a `docker run` client that ended with `exit` ran the container
// to its end: the status is the container's own, not one of the client's
// failures (125, 126, 127), a signal or a kill. Only then does the
// daemon's log of the container hold all of its output.
bool containerRanToEnd(const sys::Exit& exit);

// What a job's record for a restarted runner holds of its container, as
// the container is about to start: the names of the container, the job's
// network and its services (the network only with services), the
// network's ID, the image the container runs, and the bytes of the job's
// log before the container's output.
struct StartedContainer {
  std::string container;
  std::string network;
  std::string network_id;
  std::vector<std::string> services;
  std::string image;
  uint64_t log_start = 0;
};

// The error of a job whose container a restart that keeps jobs left
// running (Runner::Leave): nothing of it was removed or reported, and the
// next start adopts it.
base::Error LeftRunning();
bool IsLeftRunning(const base::Error& err);

// Receives finished log lines.
using OutputFunc = std::function<void(std::string_view)>;
// Receives what went wrong beside the job, for the service log: what was
// tried ("hand back workspace") and why it failed.
using WarnFunc = std::function<void(std::string_view what, const base::Error& err)>;
// Fills or adds to a directory (the clone, the job's inputs).
using DirOp = std::function<base::Error(const base::Context&, const std::string& dir)>;

struct AdoptedJob;  // adopt.h

class Runner {
 public:
  // `shared.Docker` runs every Docker invocation of the job; its runner id
  // (docker/runnerid.h) labels every container and network a job creates,
  // and only objects that carry it are ever removed. `shared.Procs` starts
  // git; the job's claims, preset builds and cache leases go to the
  // registries of `shared`. What `shared` refers to must outlive the Runner.
  Runner(std::string git, std::string storage, std::string network, const Shared& shared);

  const std::string GitBin;
  const docker::Client& Docker;
  const std::string Network;
  const std::string ID;  // Docker.RunnerID()
  // Set before RunRemote; may stay empty.
  WarnFunc Warn;
  // Where a workspace that cannot be emptied before the job goes once it
  // is moved aside (clearWorkDir); may stay unset. Must outlive the Runner.
  runnercfg::StaleTrees* Stale = nullptr;
  // Where the job's log and its container's output stand (outputmarks.h);
  // may stay unset. Must outlive the Runner.
  OutputMarks* Marks = nullptr;
  // Called once the job's services run and its container is about to
  // start; may stay unset.
  std::function<void(const StartedContainer&)> OnContainer;
  // Once done, a job whose container runs leaves it running: the client
  // is ended once the container exists, nothing is removed, and the job
  // ends with LeftRunning(). A job that has not reached its container
  // goes on until it does. Never done unless set.
  base::Context Leave = base::Context::Background();

  // Sets the controls from the settings and their preset overrides.
  void Configure(const images::OverrideMap& overrides, const runnercfg::Settings& settings);
  Control controls() const;
  std::string storage() const;

  // A local run of a job the forge handed out ("remote": where the payload
  // came from, not where the job runs).
  //
  // Runs one job in `workspace` under `ctx` (the job's cancellation and
  // time limit). Every log line goes to `out`. Returns no error when the
  // script succeeded, its artifact files exist and the cache was saved.
  //
  // The job first claims its workspace and Docker names (claims.h): while
  // another job of this service holds one of them, it fails at once with
  // "runner_system_failure: <kind> <name> is in use by another job of this
  // runner" and touches nothing. A container or network of its names that
  // exists already is removed when it carries this runner's label, and
  // fails the job untouched otherwise (owned.h).
  base::Error RunRemote(const base::Context& ctx, const std::string& workspace, OutputFunc out,
                        const DirOp& clone, const DirOp& inputs, const RemotePayload& payload);

  // Takes up a job that a stopped runner left running (adopt.h) in its
  // `workspace`: follows its container from the daemon's log where
  // `job.resume` says, every line to `out` as RunRemote does, under `ctx`
  // (the job's cancellation and time limit, counted from the job's start),
  // and then takes the steps after the container as RunRemote does. The
  // container and the job's services are removed on every way out, unless
  // Leave leaves the job running again. A container or log that goes
  // meanwhile fails with an error that carries AdoptionFailedDetail.
  base::Error Adopt(const base::Context& ctx, const std::string& workspace, OutputFunc out,
                    const AdoptedJob& job);

  // Hands `workspace` back to the runner's own user (reclaimWorkspace,
  // exec.h) with the image the job container ran, under `ctx`; nothing
  // when the runner runs as root or no job container ran. RunRemote does
  // this once the job container has ended; the clean-up after the job
  // asks again when the workspace cannot be removed (a job that was
  // canceled or timed out before it could be done). A failure goes to
  // Warn and is returned.
  base::Error Reclaim(const base::Context& ctx, const std::string& workspace);

  // The `docker run` arguments of the job container (the program name not
  // included), labelled with this runner's id (docker::JobRunArgs of
  // jobRun). Variables appear by name only, in the order given.
  std::vector<std::string> jobRunArgs(const std::string& container, const std::string& network,
                                      const std::string& workspace, const std::vector<std::string>& var_names,
                                      const std::string& image) const;
  // The job container with the current controls; `cidfile` as in
  // docker::JobRun.
  docker::JobRun jobRun(const std::string& container, const std::string& network,
                        const std::string& workspace, const std::string& image,
                        const std::string& cidfile) const;

 private:
  // How the attached `docker run` client of the job container ended, with
  // what it passed on of each stream and the last bytes of its output.
  struct ClientRun {
    docker::Invocation inv;
    base::Result<sys::Exit> exit = base::Error("not started");
    std::string own_id;        // the container's ID from the client's ID file; empty when none
    bool cid_checked = false;  // an ID file was asked for
    bool left = false;         // ended by Leave, the container running on
    StreamTally out, err;
    std::string tail;
  };

  // The workspace prepared (clone, checkout, cache, inputs, script) while
  // the images are resolved beside it: the container's plan, or the
  // preparation's error (the plan's own error is in the plan).
  base::Result<ContainerPlan> prepareAndPlan(const base::Context& ctx, LogSink& sink,
                                             const std::string& workspace, const DirOp& clone,
                                             const DirOp& inputs, const RemotePayload& payload);
  base::Error prepare(const base::Context& ctx, LogSink& sink, const std::string& workspace,
                      const DirOp& clone, const DirOp& inputs, const RemotePayload& payload);
  ContainerPlan planContainer(const base::Context& ctx, const Job& job) const;
  base::Error execContainer(const base::Context& ctx, LogSink& sink, LogFeed& feed,
                            const std::string& workspace, const std::map<std::string, std::string>& vars,
                            const ContainerPlan& plan);
  // One run of the job container under `names` on `network`, the job's
  // services started under the same names (startJobServices), whose stop
  // it calls on every way out. Sets `taken` when it failed, creating
  // nothing of its own that is left, because an object not of this runner
  // holds one of the names.
  base::Error runContainer(const base::Context& ctx, LogSink& sink, LogFeed& feed,
                           const std::string& workspace, const std::map<std::string, std::string>& vars,
                           const ContainerPlan& plan, const JobNames& names,
                           const base::Result<JobNetwork>& network, bool& taken);
  // The job's services started under `names` (none: the runner's network).
  base::Result<JobNetwork> startJobServices(const base::Context& ctx, const ContainerPlan& plan,
                                            const JobNames& names) const;
  // Runs the job container `container` on `network` with its client
  // attached, its output into `sink`, until the client ends or `ctx` kills it.
  ClientRun runClient(const base::Context& ctx, LogSink& sink, LogFeed& feed, const std::string& workspace,
                      const std::map<std::string, std::string>& vars, const ContainerPlan& plan,
                      const std::string& container, const std::string& network);
  // The job's error for how `run` ended: none for a clean exit, else
  // "container ended with an error: <why>". Sets `taken` when the client
  // created nothing because an object not of this runner holds the name.
  base::Error clientError(const base::Context& ctx, const ClientRun& run, const std::string& container,
                          bool& taken);
  // An adopted job's container followed to its end; its error as
  // runContainer's.
  base::Error followContainer(const base::Context& ctx, LogSink& sink, LogFeed& feed, const AdoptedJob& job);
  // The job's steps after its container ended with `job_err`: the
  // workspace handed back, the artifact files checked and the cache saved;
  // only the hand-back when the job failed, none of them when `ctx` is done.
  base::Error afterContainer(const base::Context& ctx, LogSink& sink, const std::string& workspace,
                             base::Error job_err, const RemotePayload& payload);
  // "artifact <path> ontbreekt" for the first of `paths` that is not a
  // regular file of the workspace.
  base::Error checkArtifacts(const std::string& workspace, const std::vector<std::string>& paths) const;
  base::Error saveJobCache(const base::Context& ctx, LogSink& sink, const std::string& workspace,
                           const RemotePayload& payload);
  // After the container's end: passes on what the daemon's log of
  // `container` holds beyond what the client passed on (logcheck.h) and
  // warns when anything was missing. Returns the job log's notice line
  // when the log is not known to be complete; empty when it is.
  std::string completeOutput(const base::Context& ctx, LogSink& sink, const std::string& container,
                             const StreamTally& out, const StreamTally& err);

  const sys::ProcessRunner& procs_;
  const Shared shared_;
  mutable base::SharedMutex mu_;
  std::string storage_ GUARDED_BY(mu_);
  Control ctl_ GUARDED_BY(mu_);
  // The image and name of the job container once it was started; empty
  // before.
  std::string ran_image_ GUARDED_BY(mu_);
  std::string ran_container_ GUARDED_BY(mu_);
};

}  // namespace vantrel::runner
