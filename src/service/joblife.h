#pragma once

// One job's life on the runner as named steps, in the order runJob takes
// them: the job's cancellation and time limit, its log spool and record,
// the streaming of the spool, the executor configured from the settings
// at start, the tracker entry, and after the executor's run the end: the
// artifact upload, the outcome, the delivery of the last lines and the
// report, the tracker, and the clean-up.
//
// One JobLife per job, used by the job's own task only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "forge/api.h"
#include "forge/logstream.h"
#include "runner/outputmarks.h"
#include "runner/remote.h"
#include "runner/runner.h"
#include "runner/shared.h"
#include "runnercfg/settings.h"
#include "runnercfg/tracker.h"
#include "service/deps.h"
#include "service/metrics/metrics.h"
#include "service/resume.h"
#include "spool/jobrecord.h"
#include "spool/spool.h"
#include "sys/process_runner.h"

namespace vantrel::service {

// A job's time limit in seconds (0: none) and who set it: "job", "server"
// or "runner".
struct JobLimit {
  int64_t seconds = 0;
  std::string source;
};

// The spool's meter of a job: counts in the service's metrics, and tells
// the job's output marks what the server accepted. Muted, it counts
// nothing (the lines a restarted runner drops from a spool it took over).
class PositionMeter : public spool::Meter {
 public:
  explicit PositionMeter(spool::Meter& next) : next_(next) {}
  void setMarks(runner::OutputMarks* marks) { marks_ = marks; }
  void mute(bool muted) { muted_ = muted; }
  void LogSpooled(uint64_t bytes) override {
    if (!muted_) next_.LogSpooled(bytes);
  }
  void LogSent(uint64_t bytes) override {
    if (muted_) return;
    next_.LogSent(bytes);
    if (runner::OutputMarks* marks = marks_.load()) marks->Acked(bytes);
  }

 private:
  spool::Meter& next_;
  std::atomic<runner::OutputMarks*> marks_{nullptr};
  std::atomic<bool> muted_{false};
};

class JobLife {
 public:
  // Writes the INFO line "job" and counts the job as running. The job's
  // cancellation fires with the service's `shutdown` unless
  // `do_not_interrupt`, and when the server cancels the job. Once `leave`
  // is done, the job's container is left running for the next start
  // (runner::Runner::Leave).
  JobLife(const base::Context& shutdown, const base::Context& leave, forge::Api& c, const Deps& deps,
          int64_t job_id, std::string_view name, bool do_not_interrupt, metrics::Registry& metrics,
          const runner::Shared& shared);
  JobLife(const JobLife&) = delete;
  JobLife& operator=(const JobLife&) = delete;
  // Releases the job's cancellation and time limit.
  ~JobLife();

  // The job's cancellation also fires once `limit` has passed, of which
  // `spent` is gone already.
  void limitTo(JobLimit limit, std::chrono::nanoseconds spent = {});

  // Creates the job's spool and writes its record. When either fails, the
  // job is reported "failed" with "runner_system_failure: log spool: ..."
  // and false returned: the life ends there.
  bool createSpool();

  // Takes over the spool that the job's runner left before a restart: the
  // lines in it that the server has not accepted are dropped, but for
  // those before the container's output (from `resume.acked` up to
  // `log_start`), which go again; the container's output is read again
  // from the daemon's log. Otherwise as createSpool.
  bool adoptSpool(const runner::LogResume& resume, uint64_t log_start);

  // Starts posting the spool to the server every second.
  void startStreaming();

  // Builds the job's executor, configured from `at_start` (the settings
  // at the job's start, which also decide the workspace's removal).
  runner::Runner& buildExecutor(const runnercfg::Settings& at_start);

  // Starts the tracker entry.
  void track(const runnercfg::JobInfo& info);

  // After the executor's run ended with `err`: when the job was left
  // running (runner::IsLeftRunning), stops streaming and leaves the rest
  // to the next start. Otherwise uploads the artifact paths
  // of `job` from `workspace` when it succeeded, decides the outcome,
  // delivers the rest of the log and the report, finishes the tracker
  // entry and cleans up (`repo_id`'s old cache trees among it).
  void finish(base::Error err, const std::string& workspace, const runner::Job& job, int64_t repo_id);

  // The job's cancellation with its time limit.
  const base::Context& ctx() const { return job_ctx_; }
  spool::LogBuffer& buffer() { return **buffer_; }
  // Whole lines into the spool that do not come from the executor (whose
  // lines are counted on their way, runner::Runner::Marks).
  void add(std::string_view lines);
  const std::string& spoolDir() const { return spool_dir_; }
  runner::Runner& executor() { return *executor_; }

 private:
  // Stops the streaming and records the outcome of `err`.
  void decide(const base::Error& err);
  // The last lines and the report, the tracker and the "job done" line.
  void deliver();
  // The workspace (when the settings at start say so), old cache trees
  // and the housekeeping.
  void cleanUp(const std::string& workspace, int64_t repo_id);
  // Counts the job finished with `status`.
  void finished(std::string_view status);
  // Reports the job failed when its spool cannot be had.
  void spoolFailed(const base::Error& err);
  // Where the job's log and its container's output stand, from `marks`,
  // saved to the spool directory at every acknowledgement.
  void useMarks(runner::OutputMarks& marks);

  const base::Context shutdown_;
  const base::Context leave_;
  // The end of the job is retried until the shutdown or a restart that
  // keeps jobs; what is not delivered then waits for the next start.
  base::Context delivery_ = base::Context::Background();
  base::CancelFunc end_delivery_;
  base::Registration leaving_;
  forge::Api& c_;
  const Deps& deps_;
  const int64_t id_;
  const bool do_not_interrupt_;
  const runner::Shared& shared_;
  std::optional<metrics::RunningJob> counted_;
  std::chrono::steady_clock::time_point taken_;

  base::Context own_ctx_ = base::Context::Background();
  base::CancelFunc cancel_own_;
  JobLimit limit_;
  base::Context job_ctx_ = base::Context::Background();
  base::CancelFunc release_limit_;

  const std::string spool_dir_;
  spool::JobRecord record_;
  PositionMeter meter_;
  std::optional<runner::OutputMarks> marks_;
  std::optional<ResumeFile> resume_;
  std::optional<std::unique_ptr<spool::LogBuffer>> buffer_;
  forge::CanceledFlag canceled_;
  std::optional<forge::LogStreamer> streamer_;
  runnercfg::Settings at_start_;
  std::optional<runner::Runner> executor_;
};

}  // namespace vantrel::service
