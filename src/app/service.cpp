#include "app/service.h"

#include "app/delivery.h"
#include "app/job.h"
#include "app/metrics.h"
#include "app/report.h"
#include "base/format.h"

namespace vantrel::app {

namespace {

constexpr auto kPollLimit = std::chrono::seconds(60);
constexpr auto kHeartbeatEvery = std::chrono::seconds(30);
constexpr auto kHeartbeatLimit = std::chrono::seconds(30);
constexpr auto kIdleCheck = std::chrono::seconds(2);
constexpr auto kErrorBackoff = std::chrono::seconds(5);

}  // namespace

std::pair<bool, base::Error> poll(const base::Context& ctx, client& c, jobSet& running) {
  auto [req_ctx, cancel] = base::Context::WithTimeout(ctx, kPollLimit);
  metrics::Global().Poll();
  auto resp = c.do_(req_ctx, "POST", "/api/v1/runner/jobs/request", "{}", "application/json");
  cancel();
  if (!resp) return {false, resp.error()};
  if (resp->status == 204) return {false, base::Error()};
  if (resp->status != 200) return {false, base::Errorf("request: %d %s", resp->status, errorBody(resp->body))};
  auto payload = runner::DecodePayload(resp->body);
  if (!payload) {
    // A payload refused for what it holds names its job: the server hears
    // that the job failed rather than waiting for it until its time limit.
    if (auto id = runner::RefusedJobID(payload.error()); id && running.claim(*id)) {
      base::Error err = finishJob(c, *id, "failed", "runner_system_failure: " + payload.error().Message());
      running.release(*id);
      if (err) return {false, base::Errorf("%s; reporting job %d failed: %w", payload.error().Message(), *id, err)};
    }
    return {false, payload.error()};
  }
  // The server handed out a job that runs here already: starting it again
  // would fight the first copy over its workspace, containers and report.
  if (!running.claim(payload->JobID)) {
    return {false, base::Errorf("job %d is running on this runner already; the second delivery is not started",
                                payload->JobID)};
  }
  runJob(ctx, c, *payload);
  running.release(payload->JobID);
  return {true, base::Error()};
}

void heartbeatLoop(const base::Context& shutdown, client& c) {
  const auto start = base::Clock::now();
  auto next = start + kHeartbeatEvery;
  for (;;) {
    if (!shutdown.SleepUntil(next)) return;
    // A server that takes the request and never answers must not silence
    // the heartbeats for good.
    auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(shutdown, kHeartbeatLimit));
    base::Error err = c.heartbeat(ctx);
    if (err && !shutdown.Done()) {
      metrics::Global().HeartbeatFailure();
      c.log().Warn("heartbeat", {{"err", err}});
    }
    next = nextTick(start, kHeartbeatEvery, base::Clock::now());
  }
}

void workerSlot(int slot, const base::Context& shutdown, const base::CancelFunc& stop, bool once, client& c,
                jobSet& running) {
  while (!shutdown.Done()) {
    runnercfg::Settings s = c.settings();
    if (s.Paused || slot >= s.Concurrency) {
      shutdown.SleepFor(kIdleCheck);
      continue;
    }
    auto [ran, err] = poll(shutdown, c, running);
    if (err && !shutdown.Done()) {
      metrics::Global().PollError();
      c.log().Warn("poll", {{"err", err}});
      shutdown.SleepFor(kErrorBackoff);
    }
    if (ran && once) stop();
  }
}

}  // namespace vantrel::app
