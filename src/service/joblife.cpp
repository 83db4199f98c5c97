#include "service/joblife.h"

#include "base/format.h"
#include "forge/delivery.h"
#include "forge/report.h"
#include "forge/transfer.h"
#include "runner/cache/cache_tree.h"
#include "runner/docker/docker.h"
#include "runner/docker/runnerid.h"
#include "runner/exec.h"
#include "runner/imagebuild/buildgate.h"
#include "runner/timeout.h"
#include "runnercfg/cleanup.h"
#include "service/adoptrecord.h"
#include "service/job.h"
#include "sys/fs.h"

namespace vantrel::service {

namespace {

// Handing back a workspace for its removal after the job gets this long.
constexpr auto kReclaimAfterJob = std::chrono::minutes(2);

// The status word and message of a finished job. `stopped`: the service's
// shutdown reached the job (it was not marked DoNotInterrupt); what the
// interrupted step says then ("signal: killed" from the client the stop
// ended) would read like an out-of-memory kill, so the stop is named.
std::pair<std::string, std::string> outcome(const base::Error& err, bool canceled, bool stopped,
                                            const base::Context& job_ctx, const JobLimit& limit) {
  if (err.ok()) return {"success", ""};
  if (canceled) return {"canceled", ""};
  if (job_ctx.Err().Is(base::DeadlineExceeded())) {
    return {"failed", "job_execution_timeout: " +
                          runner::TimedOutLine(std::chrono::seconds(limit.seconds), limit.source)};
  }
  if (stopped) return {"failed", kStopMessage};
  return {"failed", err.Message()};
}

}  // namespace

JobLife::JobLife(const base::Context& shutdown, const base::Context& leave, forge::Api& c, const Deps& deps,
                 int64_t job_id, std::string_view name, bool do_not_interrupt, metrics::Registry& metrics,
                 const runner::Shared& shared)
    : shutdown_(shutdown),
      leave_(leave),
      c_(c),
      deps_(deps),
      id_(job_id),
      do_not_interrupt_(do_not_interrupt),
      shared_(shared),
      spool_dir_(spool::SpoolDirOf(deps.cfg.work_dir, job_id)),
      record_{job_id, "", "", false},
      meter_(metrics) {
  deps_.log.Info("job", {{"id", job_id}, {"name", name}});
  counted_.emplace(metrics);
  taken_ = std::chrono::steady_clock::now();
  // A job marked DoNotInterrupt outlives the service's shutdown.
  base::Context base_ctx = do_not_interrupt ? base::Context::WithoutCancel(shutdown) : shutdown;
  std::tie(own_ctx_, cancel_own_) = base::Context::WithCancel(base_ctx);
  job_ctx_ = own_ctx_;
  std::tie(delivery_, end_delivery_) = base::Context::WithCancel(shutdown);
  leaving_ = leave.OnDone([end = end_delivery_] { end(); });
}

JobLife::~JobLife() {
  leaving_.Reset();
  end_delivery_();
  release_limit_();
  cancel_own_();
}

void JobLife::limitTo(JobLimit limit, std::chrono::nanoseconds spent) {
  limit_ = std::move(limit);
  if (limit_.seconds <= 0) return;
  std::tie(job_ctx_, release_limit_) =
      base::Context::WithTimeout(own_ctx_, std::chrono::seconds(limit_.seconds) - spent);
}

bool JobLife::createSpool() {
  // The log goes to the job's spool before anything else happens: the
  // record beside it lets the next start report the job if the runner is
  // stopped before it could.
  useMarks(marks_.emplace());
  auto spool =
      spool::LogBuffer::Create(spool_dir_, spool::SpoolLimits(deps_.cfg.log_spool_limit_mb), &meter_);
  base::Error spool_err = spool ? spool::WriteRecord(spool_dir_, record_) : spool.error();
  if (spool_err.ok()) {
    buffer_ = std::move(*spool);
    return true;
  }
  spoolFailed(spool_err);
  return false;
}

bool JobLife::adoptSpool(const runner::LogResume& resume, uint64_t log_start) {
  // What the spool holds beyond the server's end is read again from the
  // daemon's log (all of it, the part the stopped runner had not yet
  // written too), except the lines before the container's output, which
  // only the spool has.
  const uint64_t keep = !resume.mark && log_start > resume.acked ? log_start - resume.acked : 0;
  meter_.mute(true);
  auto spool =
      spool::LogBuffer::Reopen(spool_dir_, spool::SpoolLimits(deps_.cfg.log_spool_limit_mb), &meter_);
  if (!spool) {
    meter_.mute(false);
    spoolFailed(spool.error());
    return false;
  }
  std::string kept;
  for (;;) {
    spool::LogChunk chunk = (*spool)->Take();
    if (chunk.text.empty()) break;
    for (size_t at = 0; kept.size() < keep && at < chunk.text.size();) {
      size_t end = chunk.text.find('\n', at);
      end = end == std::string::npos ? chunk.text.size() : end + 1;
      if (kept.size() + (end - at) > keep) break;
      kept.append(chunk.text, at, end - at);
      at = end;
    }
    (*spool)->Ack(chunk);
  }
  meter_.mute(false);
  buffer_ = std::move(*spool);
  useMarks(marks_.emplace(resume.acked, resume.mark ? resume.mark->log : resume.acked, resume.mark));
  add(kept);
  return true;
}

void JobLife::useMarks(runner::OutputMarks& marks) {
  resume_.emplace(spool_dir_);
  marks.OnSaved([this](const runner::LogResume& r) { resume_->Write(r); });
  meter_.setMarks(&marks);
}

void JobLife::add(std::string_view lines) {
  if (lines.empty()) return;
  marks_->Logged(lines.size());
  buffer().Add(lines);
}

void JobLife::spoolFailed(const base::Error& spool_err) {
  std::string message = base::Format("runner_system_failure: log spool: %s", spool_err.Message());
  auto deadline = base::DeadlineClock::now() + forge::kDeliveryWindow;
  (void)forge::RetryUntil(
      delivery_, deadline, [&] { return forge::FinishJob(c_, id_, "failed", message); },
      [&](const base::Error& err) {
        deps_.log.Error("finish", {{"job", id_}, {"err", err}});
      });
  (void)sys::RemoveAll(spool_dir_);
  finished("failed");
  deps_.log.Info("job done", {{"id", id_}, {"status", "failed"}});
}

void JobLife::startStreaming() {
  streamer_.emplace(c_, id_, buffer(), canceled_, cancel_own_);
  streamer_->Start();
}

runner::Runner& JobLife::buildExecutor(const runnercfg::Settings& at_start) {
  const config::Config& cfg = deps_.cfg;
  at_start_ = at_start;
  executor_.emplace(cfg.git, cfg.work_dir, cfg.network, shared_);
  executor_->Warn = [&log = deps_.log, id = id_](std::string_view what, const base::Error& err) {
    log.Warn(what, {{"job", id}, {"err", err}});
  };
  executor_->Stale = &deps_.stale;
  executor_->Marks = &*marks_;
  executor_->Leave = leave_;
  if (auto overrides = at_start.Overrides(cfg.work_dir, {})) executor_->Configure(*overrides, at_start);
  return *executor_;
}

void JobLife::track(const runnercfg::JobInfo& info) { deps_.jobs.Start(info); }

void JobLife::finish(base::Error err, const std::string& workspace, const runner::Job& job, int64_t repo_id) {
  if (runner::IsLeftRunning(err)) {
    // Nothing is reported or removed: the next start takes the job up
    // again from its records and the daemon's log of its container.
    streamer_->Stop();
    deps_.log.Info("job left running", {{"id", id_}});
    return;
  }
  // The container's output is all in the log and the container gone: no
  // restart takes the job up any more. The secrets kept to mask its output
  // go, and the resume record is closed (so that the spool directory can
  // go also where an open file cannot be removed, Windows).
  removeMaskRest(spool_dir_);
  marks_->OnSaved(nullptr);
  resume_.reset();
  if (err.ok() && !job.ArtifactPaths.empty())
    err = forge::UploadArtifacts(job_ctx_, c_, id_, workspace, job.ArtifactPaths);
  decide(err);
  deliver();
  cleanUp(workspace, repo_id);
}

void JobLife::decide(const base::Error& err) {
  streamer_->Stop();
  const bool stopped = !do_not_interrupt_ && shutdown_.Done();
  std::tie(record_.status, record_.message) = outcome(err, canceled_.Get(), stopped, job_ctx_, limit_);
  if (auto rerr = spool::WriteRecord(spool_dir_, record_); !rerr.ok())
    deps_.log.Warn("job record", {{"id", id_}, {"err", rerr}});
}

void JobLife::deliver() {
  // The last lines and the report are retried for a while; the slot stays
  // busy meanwhile. What is still unsent then stays for the next start.
  (void)forge::DeliverEnd(delivery_, c_, deps_.log, *streamer_, spool_dir_, record_,
                          base::DeadlineClock::now() + forge::kDeliveryWindow);
  deps_.jobs.Finish(id_, record_.status, record_.message);
  // Counted before the line that says so: whoever reads "job done" finds
  // the job in the metrics.
  finished(record_.status);
  deps_.log.Info("job done", {{"id", id_}, {"status", record_.status}});
}

void JobLife::cleanUp(const std::string& workspace, int64_t repo_id) {
  const config::Config& cfg = deps_.cfg;
  if (at_start_.CleanupWork) {
    // A job canceled or timed out before its workspace was handed back
    // leaves files of the container's user that the runner's user may not
    // remove: they are handed back, with a limit of their own, and the
    // removal tried again. What still stays is named in the service log.
    auto reclaim = [&] {
      auto [ctx, cancel] =
          base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kReclaimAfterJob));
      (void)executor_->Reclaim(ctx, workspace);  // warns through the executor itself
    };
    std::string left;
    base::Error err = runner::clearWorkDir(workspace, reclaim, &left, &deps_.stale);
    if (!err.ok()) {
      deps_.log.Warn("workspace not removed", {{"job", id_}, {"path", workspace}, {"err", err}});
    } else if (!left.empty()) {
      deps_.log.Warn("workspace not removed", {{"job", id_}, {"path", left}});
    }
  }
  // Cached trees that saves replaced, now read by no job.
  runner::cache::removeOldTrees(base::Context::Background(), cfg.work_dir, repo_id);
  (void)runnercfg::Cleanup(base::Context::Background(), shared_.Docker, shared_.Builds.Gate,
                           runner::imagebuild::DanglingImageAge(cfg.prune_dangling_age_s), deps_.jobs,
                           shared_.Leases, sys::JoinPath(cfg.work_dir, "cache"), deps_.settings());
}

void JobLife::finished(std::string_view status) {
  counted_->Finish(status, std::chrono::duration<double>(std::chrono::steady_clock::now() - taken_).count());
}

}  // namespace vantrel::service
