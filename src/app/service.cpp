#include "app/service.h"

#include "app/job.h"
#include "base/format.h"

namespace vantrel::app {

namespace {

constexpr auto kPollLimit = std::chrono::seconds(60);
constexpr auto kHeartbeatEvery = std::chrono::seconds(30);
constexpr auto kIdleCheck = std::chrono::seconds(2);
constexpr auto kErrorBackoff = std::chrono::seconds(5);

}  // namespace

std::pair<bool, base::Error> poll(const base::Context& ctx, client& c) {
  auto [req_ctx, cancel] = base::Context::WithTimeout(ctx, kPollLimit);
  auto resp = c.do_(req_ctx, "POST", "/api/v1/runner/jobs/request", "{}", "application/json");
  cancel();
  if (!resp) return {false, resp.error()};
  if (resp->status == 204) return {false, base::Error()};
  if (resp->status != 200) return {false, base::Errorf("request: %d %s", resp->status, errorBody(resp->body))};
  auto payload = runner::DecodePayload(resp->body);
  if (!payload) return {false, payload.error()};
  runJob(ctx, c, *payload);
  return {true, base::Error()};
}

void heartbeatLoop(const base::Context& shutdown, client& c) {
  auto next = base::Clock::now();
  for (;;) {
    next += kHeartbeatEvery;
    if (!shutdown.SleepUntil(next)) return;
    base::Error err = c.heartbeat(shutdown);
    if (err && !shutdown.Done()) c.log().Warn("heartbeat", {{"err", err}});
  }
}

void workerSlot(int slot, const base::Context& shutdown, const base::CancelFunc& stop, bool once, client& c) {
  while (!shutdown.Done()) {
    runnercfg::Settings s = c.settings();
    if (s.Paused || slot >= s.Concurrency) {
      shutdown.SleepFor(kIdleCheck);
      continue;
    }
    auto [ran, err] = poll(shutdown, c);
    if (err && !shutdown.Done()) {
      c.log().Warn("poll", {{"err", err}});
      shutdown.SleepFor(kErrorBackoff);
    }
    if (ran && once) stop();
  }
}

}  // namespace vantrel::app
