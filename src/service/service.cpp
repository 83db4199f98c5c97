#include "service/service.h"

#include "base/format.h"
#include "base/jitter.h"
#include "forge/delivery.h"
#include "forge/report.h"
#include "service/job.h"

namespace vantrel::service {

namespace {

constexpr auto kPollLimit = std::chrono::seconds(60);
constexpr auto kHeartbeatEvery = std::chrono::seconds(30);
constexpr auto kHeartbeatLimit = std::chrono::seconds(30);
constexpr auto kIdleCheck = std::chrono::seconds(2);
constexpr auto kErrorBackoff = std::chrono::seconds(5);
// Failed polls in a row wait longer, up to this: a long outage costs the
// forge little, and the first success returns to kErrorBackoff.
constexpr auto kErrorBackoffCap = std::chrono::seconds(30);

// Jobs that fail in a row for a reason of this host make the slots ask for
// no more jobs for a while: each one taken meanwhile would fail the same
// way within milliseconds, emptying the forge's queue into failures.
constexpr int kSystemFailureLimit = 3;
constexpr auto kSystemFailureHold = std::chrono::minutes(5);

// After a job: holds the requests when the runner-side failures in a row
// have reached the limit, and says so once in the service log.
void holdAfterSystemFailures(const Deps& deps) {
  runnercfg::Tracker& jobs = deps.jobs;
  if (jobs.SystemFailuresInARow() < kSystemFailureLimit) return;
  if (!jobs.HoldRequests(kSystemFailureHold)) return;
  auto hold = jobs.RequestsHeld();
  if (!hold) return;
  deps.log.Warn("not taking jobs", {{"failures", hold->failures},
                                    {"retry_at", hold->until.FormatRFC3339Fixed(0)},
                                    {"reason", "jobs failed on this host in a row"},
                                    {"err", hold->why}});
}

// A job request in the tracker's count of open requests for as long as
// this lives: until the request failed or brought no job, or until the job
// it brought has ended.
class HeldRequest {
 public:
  HeldRequest(runnercfg::Tracker& jobs, base::CancelFunc end)
      : jobs_(jobs), id_(jobs.OpenRequest(std::move(end))) {}
  ~HeldRequest() { jobs_.CloseRequest(id_); }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  void answered() { jobs_.RequestAnswered(id_); }

 private:
  runnercfg::Tracker& jobs_;
  uint64_t id_;
};

}  // namespace

std::pair<bool, base::Error> poll(const base::Context& ctx, forge::Api& c, const Deps& deps, JobSet& running,
                                  metrics::Registry& metrics, const runner::Shared& shared) {
  // The request counts as open from before the pause flag is read again: a
  // pause saved before that read keeps it from going out, and one saved
  // after it ends the request (Tracker::EndRequests). Either way no
  // request the forge could still answer outlives a pause unseen.
  auto [req_ctx, end] = base::Context::WithTimeout(ctx, kPollLimit);
  base::CancelOnExit end_request(end);
  HeldRequest held(deps.jobs, end);
  // A restart that keeps jobs ends the request as a pause does.
  base::Registration leaving = running.Leave().OnDone([end = end] { end(); });
  if (deps.settings().Paused || running.Leave().Done()) return {false, base::Error()};
  metrics.Poll();
  auto reply = c.RequestJob(req_ctx);
  // Ended by a pause: no failure of the forge, and nothing to wait for.
  const bool paused = !ctx.Done() && req_ctx.Err().Is(base::Canceled());
  end_request();
  if (!reply) return {false, paused ? base::Error() : reply.error()};
  if (!*reply) return {false, base::Error()};
  held.answered();
  auto payload = runner::DecodePayload(**reply);
  if (!payload) {
    // A payload refused for what it holds names its job: the server hears
    // that the job failed rather than waiting for it until its time limit.
    if (auto id = runner::RefusedJobID(payload.error()); id && running.Claim(*id)) {
      // Fixed prefix: runner failures are told apart by it; do not reword.
      base::Error err =
          forge::FinishJob(c, *id, "failed", "runner_system_failure: " + payload.error().Message());
      running.Release(*id);
      if (!err.ok())
        return {false, base::Errorf("%s; reporting job %d failed: %w", payload.error().Message(), *id, err)};
    }
    return {false, payload.error()};
  }
  // The server handed out a job that runs here already: starting it again
  // would fight the first copy over its workspace, containers and report.
  if (!running.Claim(payload->JobID)) {
    return {false,
            base::Errorf("job %d is running on this runner already; the second delivery is not started",
                         payload->JobID)};
  }
  runJob(ctx, c, deps, *payload, metrics, shared, running.Leave());
  running.Release(payload->JobID);
  return {true, base::Error()};
}

void HeartbeatLoop(const base::Context& shutdown, forge::Api& c, const Deps& deps, metrics::Registry& metrics,
                   const sys::Clock& clock) {
  // The grid's phase is this runner's own: runners started together (a
  // host or forge restart) do not beat together. The first periodic
  // heartbeat comes 6 to 54 s after the start, every later one 30 s after
  // the one before.
  base::Jitter jitter;
  const auto start = clock.Now() - kHeartbeatEvery + jitter.Spread(kHeartbeatEvery);
  auto next = start + kHeartbeatEvery;
  for (;;) {
    if (!clock.SleepUntil(shutdown, next)) return;
    // A server that takes the request and never answers must not silence
    // the heartbeats for good.
    auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(shutdown, kHeartbeatLimit));
    base::Error err = c.Heartbeat(ctx);
    if (!err.ok() && !shutdown.Done()) {
      metrics.HeartbeatFailure();
      deps.log.Warn("heartbeat", {{"err", err}});
    }
    next = forge::NextTick(start, kHeartbeatEvery, clock.Now());
  }
}

namespace {

IdleState idleState(const Deps& deps) {
  runnercfg::Settings s = deps.settings();
  return IdleState{
      .paused = s.Paused, .concurrency = s.Concurrency, .held = deps.jobs.RequestsHeld().has_value()};
}

}  // namespace

void WorkerSlot(int slot, const base::Context& shutdown, const base::CancelFunc& stop, bool once,
                forge::Api& c, const Deps& deps, JobSet& running, IdleSlots& idle, metrics::Registry& metrics,
                const runner::Shared& shared, const sys::Clock& clock) {
  // Each slot spreads its waits with its own random sequence: slots and
  // runners that lost the forge together come back one by one.
  base::Jitter jitter;
  base::RetryWait poll_wait(kErrorBackoff, kErrorBackoffCap);
  // The slot also ends on a restart that keeps jobs; a job it runs ends
  // on the shutdown alone.
  auto [serving, end] = base::CancelOnExit::Wrap(base::Context::WithCancel(shutdown));
  base::Registration leaving = running.Leave().OnDone([&stop = end] { stop(); });
  while (!serving.Done()) {
    const IdleState st = idleState(deps);
    if (st.paused || slot >= st.concurrency || st.held) {
      idle.Wait(
          serving, clock, jitter, kIdleCheck, [&deps] { return idleState(deps); }, st);
      continue;
    }
    auto [ran, err] = poll(shutdown, c, deps, running, metrics, shared);
    if (err.ok()) poll_wait.Reset();
    if (!err.ok() && !serving.Done()) {
      metrics.PollError();
      deps.log.Warn("poll", {{"err", err}});
      clock.SleepFor(serving, poll_wait.Next());
    }
    if (ran) holdAfterSystemFailures(deps);
    if (ran && once) stop();
  }
}

}  // namespace vantrel::service
