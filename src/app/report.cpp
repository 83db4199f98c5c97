/*
 * Delivers the end of a job, the rest of its log first and then its final status, and uses the
 * spool directory to remember what is still owed. deliverEnd deletes that directory once both are
 * settled, or else rewrites the record in it. recoverJobs walks the directories of an earlier run,
 * claims each job and sends it through recoverOne to the same deliverEnd, one after another under
 * a shared deadline.
 */
#include "app/report.h"

#include <charconv>
#include <optional>

#include "app/spool.h"
#include "base/format.h"
#include "base/fs.h"
#include "runner/exec.h"

namespace vantrel::app {

namespace {

constexpr auto kFinishLimit = std::chrono::seconds(60);

// The job number a spool directory is named after.
std::optional<int64_t> jobIdOf(const std::string& dir) {
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string is the name.
  std::string name = dir.substr(dir.rfind('/') + 1);
  int64_t id = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // Printing the number back must give the same name, so "42" is accepted while "042" and "-0" are
  // not; the end check rejects "42x".
  if (ec != std::errc() || end != name.data() + name.size() || std::to_string(id) != name) return std::nullopt;
  return id;
}

void recoverOne(const base::Context& shutdown, client& c, const std::string& dir, jobRecord record,
                base::Clock::time_point deadline) {
  if (record.status.empty()) {
    record.status = "failed";
    record.message = kStoppedMessage;
  }
  c.log().Info("recover job", {{"id", record.job_id}, {"status", record.status}});
  auto buffer = logBuffer::Reopen(dir, SpoolLimits(c.cfg().log_spool_limit_mb));
  if (!buffer) {
    // The lines are out of reach; the report still goes out.
    c.log().Warn("recover job", {{"id", record.job_id}, {"err", buffer.error()}});
    buffer = logBuffer::Create(dir, SpoolLimits(c.cfg().log_spool_limit_mb));
    if (!buffer) return;
    // Saved before the delivery starts, so the status is on disk even if the runner stops during
    // the retries.
    if (auto err = writeRecord(dir, record)) {
      c.log().Warn("job record", {{"id", record.job_id}, {"err", err}});
    }
  }
  canceledFlag canceled;  // too late to cancel anything
  logStreamer streamer(c, base::Format("/api/v1/runner/jobs/%d", record.job_id), **buffer, canceled, {});
  if (!deliverEnd(shutdown, c, streamer, dir, record, deadline)) {
    c.log().Warn("recover job", {{"id", record.job_id}, {"err", "not delivered; kept for the next start"}});
  }
}

}  // namespace

base::Error finishJob(client& c, int64_t job_id, const std::string& status, const std::string& message) {
  // Built on the background context, so a shutdown does not cut off a report already being sent.
  auto [ctx, cancel] =
      base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kFinishLimit));
  nlohmann::json request = {{"message", message}, {"status", status}};
  base::Error err = c.postJSON(ctx, base::Format("/api/v1/runner/jobs/%d/finish", job_id), request, nullptr);
  return err;
}

bool deliverEnd(const base::Context& shutdown, client& c, logStreamer& streamer, const std::string& spool_dir,
                jobRecord record, base::Clock::time_point deadline) {
  delivery log = streamer.drain(shutdown, deadline);
  if (!record.reported) {
    delivery fin = retryUntil(
        shutdown, deadline, [&] { return finishJob(c, record.job_id, record.status, record.message); },
        [&](const base::Error& err) { c.log().Error("finish", {{"job", record.job_id}, {"err", err}}); });
    // Anything but kept settles the report, so a later start does not send it again.
    record.reported = fin != delivery::kept;
  }
  if (record.reported && log != delivery::kept) {
    (void)base::RemoveAll(spool_dir);
    return true;
  }
  // If the report arrived but log lines remain, the record is saved with reported set and the
  // result is still true; the next start then sends only the log.
  if (auto err = writeRecord(spool_dir, record)) {
    c.log().Warn("job record", {{"id", record.job_id}, {"err", err}});
  }
  return record.reported;
}

void recoverJobs(const base::Context& shutdown, client& c, jobSet& running, const std::vector<std::string>& dirs,
                 base::Clock::time_point deadline) {
  for (const std::string& dir : dirs) {
    if (shutdown.Done()) return;
    auto record = readRecord(dir);
    std::optional<int64_t> id = record ? std::optional<int64_t>(record->job_id) : jobIdOf(dir);
    // A record for job 7 in a directory named "8" is removed too. An unreadable record in "42" is
    // not: the name supplies the id, and the empty status becomes "failed" in recoverOne.
    if (!id || (record && jobIdOf(dir) != id)) {
      (void)base::RemoveAll(dir);  // not a job's spool this runner made
      continue;
    }
    jobRecord r = record ? *record : jobRecord{*id, "", "", false};
    // Claimed before the workspace is cleared, so the files of a job that is running now are never
    // deleted; the release below must follow every successful claim.
    if (!running.claim(*id)) continue;
    // The workspace of a job that was cut off goes as it would have after
    // the job, before anything else can take the job's number.
    if (c.settings().CleanupWork) {
      (void)runner::clearWorkDir(base::JoinPath(base::JoinPath(c.cfg().work_dir, "work"), std::to_string(*id)));
    }
    recoverOne(shutdown, c, dir, r, deadline);
    running.release(*id);
  }
}

}  // namespace vantrel::app
