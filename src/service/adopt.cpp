/*
 * Finds at start-up the jobs whose containers outlived the runner and follows them to their
 * report. FindAdoptions puts each spool directory through adoptionIn, which checks the files on
 * disk, then the container on the daemon, and last gathers the secrets and object IDs; a failed
 * check leaves a reason for the log. AdoptJob takes one result, sets up limit, spool, streaming,
 * executor and tracking in that order, and passes the outcome to finish. Both halves count the
 * time limit from the start stamped in the adoption record.
 */
#include "service/adopt.h"

#include <chrono>
#include <optional>

#include "base/format.h"
#include "runner/docker/runnerid.h"
#include "runner/owned.h"
#include "service/job.h"
#include "service/joblife.h"
#include "service/recovery.h"
#include "service/resume.h"
#include "spool/jobrecord.h"

namespace vantrel::service {

namespace {

// The wall clock's time since the job's start; none before it (a clock
// set back).
std::chrono::nanoseconds spentSince(int64_t started_unix_ns) {
  // The wall clock, because the start was stamped by an earlier process with the same clock; a
  // steady clock's reading would not carry over a reboot.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const auto spent = now - std::chrono::nanoseconds(started_unix_ns);
  return spent.count() > 0 ? spent : std::chrono::nanoseconds(0);
}

// Why the job of `r`, whose container the daemon holds as `cr`, cannot be
// adopted; empty when it can.
std::string refusal(const AdoptionRecord& r, const runner::ContainerRecord& cr,
                    const std::string& runner_id) {
  // The container was looked up by name alone, so its runner label decides whether it is ours
  // before its state is considered.
  if (cr.runner != runner_id) return "its container's name is held by a container not of this runner";
  const bool ran = cr.status == "running" || cr.status == "paused";
  if (!ran && cr.status != "created" && cr.status != "exited")
    return base::Format("its container is %s", cr.status.empty() ? "in no known state" : cr.status);
  // Zero or less means the job has no limit, so no time check applies.
  if (r.limit.seconds <= 0) return "";
  const auto limit = std::chrono::seconds(r.limit.seconds);
  if (cr.status == "exited") {
    // An exited container is measured to its own end, not to now: with a limit of 3600 s, a job
    // that ended after 3000 s is adopted even if the runner returns a day later.
    const auto ran_for =
        cr.finished_at.ToSystem().time_since_epoch() - std::chrono::nanoseconds(r.started_unix_ns);
    if (ran_for > limit) return "its time limit passed before its container ended";
    return "";
  }
  // Covers created, running and paused containers. Reaching the limit exactly refuses too, as no
  // time would be left to run.
  if (spentSince(r.started_unix_ns) >= limit) return "its time limit has passed";
  return "";
}

// The job in `dir` as far as it can be adopted; the reason why not
// otherwise (empty for a directory of no running job).
std::optional<Adoption> adoptionIn(const base::Context& ctx, const runner::docker::Client& docker,
                                   const std::string& dir, std::string& why) {
  auto job = spool::ReadRecord(dir);
  if (!job || !job->status.empty()) return std::nullopt;  // recovery's, or finished
  auto record = readAdoptionRecord(dir);
  if (!record) {
    why = record.error().Message();
    return std::nullopt;
  }
  if (record->job_id != job->job_id) {
    why = "its adoption record names another job";
    return std::nullopt;
  }
  // The container is an optional part of the record, and without its name there is nothing to look
  // up on the daemon.
  if (!record->container) {
    why = "it had not started its container";
    return std::nullopt;
  }
  const std::string& runner_id = docker.RunnerID();
  auto container = runner::InspectContainer(ctx, docker, record->container->container);
  if (!container) {
    why = base::Format("container %s: %s", record->container->container, container.error().Message());
    return std::nullopt;
  }
  if (why = refusal(*record, *container, runner_id); !why.empty()) return std::nullopt;
  // The secrets to mask: the values of the variables that carried them,
  // as the container was created with them, and the rest from the mask
  // file.
  auto rest = readMaskRest(dir);
  // A missing mask file reads as an empty list, so an error here means that secrets may exist but
  // cannot be read. Going on would let them into the log unmasked.
  if (!rest) {
    why = rest.error().Message();
    return std::nullopt;
  }
  std::vector<std::string> mask = std::move(*rest);
  for (const auto& name : record->mask_variables) {
    auto it = container->env.find(name);
    // One absent variable refuses the whole job, because its value could then not be masked in the
    // rest of the log.
    if (it == container->env.end()) {
      why = base::Format("the value of variable %q, a secret to mask, is not in its container", name);
      return std::nullopt;
    }
    mask.push_back(it->second);
  }
  Adoption a;
  a.dir = dir;
  a.record = *record;
  a.job.payload = payloadOf(*record, std::move(mask));
  a.job.started = *record->container;
  // Moved only now, after the mask values were copied out of its environment; the ID below is read
  // from the new place.
  a.job.container = std::move(*container);
  // An unreadable resume state does not refuse the job; a default LogResume takes its place.
  a.job.resume = readResume(dir).value_or(runner::LogResume{});
  a.objects.insert(a.job.container.id);
  if (!a.job.started.network_id.empty()) a.objects.insert(a.job.started.network_id);
  for (const auto& name : a.job.started.services) {
    std::string id = runner::HolderID(ctx, docker, {runner::ObjectKind::kContainer, name});
    // A service container for which no ID comes back is left out of the set and does not stop the
    // adoption.
    if (!id.empty()) a.objects.insert(id);
  }
  return a;
}

}  // namespace

std::vector<Adoption> FindAdoptions(const base::Context& ctx, const Deps& deps,
                                    const runner::docker::Client& docker,
                                    const std::vector<std::string>& dirs) {
  std::vector<Adoption> out;
  for (const std::string& dir : dirs) {
    // Directories not reached by then are neither adopted nor logged as refused.
    if (ctx.Done()) break;
    std::string why;
    auto a = adoptionIn(ctx, docker, dir, why);
    if (!a) {
      if (!why.empty()) {
        // Read again only for the ID in the log line, since adoptionIn hands back just the reason;
        // 0 is logged if the record cannot be read now.
        auto job = spool::ReadRecord(dir);
        deps.log.Info("job not adopted", {{"id", job ? job->job_id : 0}, {"reason", why}});
      }
      continue;
    }
    deps.log.Info("adopt job", {{"id", a->record.job_id},
                                {"container", a->job.started.container},
                                {"state", a->job.container.status}});
    out.push_back(std::move(*a));
  }
  return out;
}

void AdoptJob(const base::Context& shutdown, forge::Api& c, const Deps& deps, const Adoption& a,
              metrics::Registry& metrics, const runner::Shared& shared, const base::Context& leave) {
  const AdoptionRecord& r = a.record;
  JobLife life(shutdown, leave, c, deps, r.job_id, r.name, r.do_not_interrupt, metrics, shared);
  // The time already used goes in with the limit: a job with 3600 s that started 1000 s ago must
  // not get a fresh 3600 s.
  life.limitTo(r.limit, spentSince(r.started_unix_ns));
  // On false the call ends here: no executor is built and finish is not called.
  if (!life.adoptSpool(a.job.resume, a.job.started.log_start)) return;
  life.startStreaming();
  // What the settings at the job's start decided after the container.
  runnercfg::Settings at_start = deps.settings();
  at_start.CleanupWork = r.cleanup_work;
  at_start.CacheDirectories = r.cache_directories;
  runner::Runner& executor = life.buildExecutor(at_start);
  life.track(jobInfoOf(r));

  const std::string workspace = jobWorkspace(deps.cfg.work_dir, r.job_id);
  spool::LogBuffer& buffer = life.buffer();
  base::Error err = executor.Adopt(
      life.ctx(), workspace, [&buffer](std::string_view line) { buffer.Add(line); }, a.job);
  if (runner::AdoptionFailed(err)) {
    // Logged before the replacement below, since the report carries only kStoppedMessage and the
    // real cause would be lost.
    deps.log.Warn("adopted job lost", {{"id", r.job_id}, {"err", err}});
    err = base::Error(kStoppedMessage);
  }
  life.finish(std::move(err), workspace, a.job.payload.Job, r.repo_id);
}

}  // namespace vantrel::service
