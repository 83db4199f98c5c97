/*
 * Drains the log first and reports the final status second, both against one deadline; the two
 * outcomes together decide whether the spool directory goes or stays.
 */
#include "forge/report.h"

#include "base/format.h"
#include "sys/fs.h"

namespace vantrel::forge {

namespace {

constexpr auto kFinishLimit = std::chrono::seconds(60);

}  // namespace

base::Error FinishJob(Api& c, int64_t job_id, const std::string& status, const std::string& message) {
  // Each call starts a fresh 60 seconds, so a retry is not shortened by the attempt before it.
  auto [ctx, cancel] =
      base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kFinishLimit));
  return c.Finish(ctx, job_id, status, message);
}

bool DeliverEnd(const base::Context& shutdown, Api& c, base::Logger& log, LogStreamer& streamer,
                const std::string& spool_dir, spool::JobRecord record,
                base::DeadlineClock::time_point deadline) {
  Delivery log_sent = streamer.Drain(shutdown, deadline);
  if (!record.reported) {
    Delivery fin = RetryUntil(
        shutdown, deadline, [&] { return FinishJob(c, record.job_id, record.status, record.message); },
        [&](const base::Error& err) {
          log.Error("finish", {{"job", record.job_id}, {"err", err}});
        });
    // If the log was kept but this succeeded, the record is saved with `reported` true, and a
    // later call given it sends only the log.
    record.reported = fin != Delivery::kept;
  }
  if (record.reported && log_sent != Delivery::kept) {
    streamer.DiscardSpool();
    (void)sys::RemoveAll(spool_dir);
    return true;
  }
  if (auto err = spool::WriteRecord(spool_dir, record); !err.ok()) {
    log.Warn("job record", {{"id", record.job_id}, {"err", err}});
  }
  // May be true while log lines are still spooled.
  return record.reported;
}

}  // namespace vantrel::forge
