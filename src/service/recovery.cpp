#include "service/recovery.h"

#include <charconv>
#include <optional>

#include "base/format.h"
#include "forge/report.h"
#include "runner/exec.h"
#include "spool/jobrecord.h"
#include "sys/fs.h"

namespace vantrel::service {

namespace {

// The job number a spool directory is named after.
std::optional<int64_t> jobIdOf(const std::string& dir) {
  std::string name = dir.substr(dir.rfind('/') + 1);
  int64_t id = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec != std::errc() || end != name.data() + name.size() || std::to_string(id) != name)
    return std::nullopt;
  return id;
}

void recoverOne(const base::Context& shutdown, forge::Api& c, const Deps& deps, const std::string& dir,
                spool::JobRecord record, base::DeadlineClock::time_point deadline, spool::Meter& meter) {
  if (record.status.empty()) {
    record.status = "failed";
    record.message = kStoppedMessage;
  }
  deps.log.Info("recover job", {{"id", record.job_id}, {"status", record.status}});
  auto buffer = spool::LogBuffer::Reopen(dir, spool::SpoolLimits(deps.cfg.log_spool_limit_mb), &meter);
  if (!buffer) {
    // The lines are out of reach; the report still goes out.
    deps.log.Warn("recover job", {{"id", record.job_id}, {"err", buffer.error()}});
    buffer = spool::LogBuffer::Create(dir, spool::SpoolLimits(deps.cfg.log_spool_limit_mb), &meter);
    if (!buffer) return;
    if (auto err = spool::WriteRecord(dir, record); !err.ok()) {
      deps.log.Warn("job record", {{"id", record.job_id}, {"err", err}});
    }
  }
  forge::CanceledFlag canceled;  // too late to cancel anything
  forge::LogStreamer streamer(c, record.job_id, **buffer, canceled, {});
  if (!forge::DeliverEnd(shutdown, c, deps.log, streamer, dir, record, deadline)) {
    deps.log.Warn("recover job", {{"id", record.job_id}, {"err", "not delivered; kept for the next start"}});
  }
}

}  // namespace

void RecoverJobs(const base::Context& shutdown, forge::Api& c, const Deps& deps, JobSet& running,
                 const std::vector<std::string>& dirs, base::DeadlineClock::time_point deadline,
                 spool::Meter& meter) {
  for (const std::string& dir : dirs) {
    if (shutdown.Done()) return;
    auto record = spool::ReadRecord(dir);
    std::optional<int64_t> id = record ? std::optional<int64_t>(record->job_id) : jobIdOf(dir);
    if (!id || (record && jobIdOf(dir) != id)) {
      (void)sys::RemoveAll(dir);  // not a job's spool this runner made
      continue;
    }
    spool::JobRecord r = record ? *record : spool::JobRecord{*id, "", "", false};
    if (!running.Claim(*id)) continue;
    // The workspace of a job that was cut off goes as it would have after
    // the job, before anything else can take the job's number.
    if (deps.settings().CleanupWork) {
      (void)runner::clearWorkDir(sys::JoinPath(sys::JoinPath(deps.cfg.work_dir, "work"), std::to_string(*id)),
                                 &deps.stale);
    }
    recoverOne(shutdown, c, deps, dir, r, deadline, meter);
    running.Release(*id);
  }
}

}  // namespace vantrel::service
