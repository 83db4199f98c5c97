/*
 * Tells systemd when the service is ready, stopping and still alive. Ready sends from the caller's
 * thread, while one task thread sends the stopping notice and the watchdog pings. The shutdown
 * hook and the destructor only set flags under mu_ and wake that task. A null send function turns
 * all of it off.
 */
#include "app/sdnotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace vantrel::app {

namespace {

constexpr std::chrono::microseconds kMinPeriod = std::chrono::milliseconds(10);
constexpr std::chrono::microseconds kMaxPeriod = std::chrono::hours(1);

}  // namespace

NotifySend SystemdNotify() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return nullptr;
  // Copied because sd_notify needs a terminated string, which a string_view does not promise.
  return [](std::string_view state) {
    std::string text(state);
    (void)sd_notify(0, text.c_str());
  };
}

std::chrono::microseconds SystemdWatchdog() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds::zero();
  // The environment is not ours to trust: keep the value within what a
  // duration holds.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return std::chrono::microseconds(static_cast<int64_t>(usec > kMax ? kMax : usec));
}

// Pinging at half the timeout leaves room for a late one: 30 s gives 15 s, and 4 h is capped at 1
// h. Zero means no watchdog; the lower bound keeps a 1 µs timeout from halving to that.
std::chrono::microseconds WatchdogPeriod(std::chrono::microseconds timeout) {
  if (timeout <= std::chrono::microseconds::zero()) return std::chrono::microseconds::zero();
  auto half = timeout / 2;
  if (half < kMinPeriod) return kMinPeriod;
  if (half > kMaxPeriod) return kMaxPeriod;
  return half;
}

ServiceNotifier::ServiceNotifier(NotifySend send, const base::Context& shutdown, std::chrono::microseconds watchdog,
                                 std::function<void()> probe)
    : send_(std::move(send)), probe_(std::move(probe)) {
  if (!send_) return;
  task_ = std::thread([this, period = WatchdogPeriod(watchdog)] { loop(period); });
  on_shutdown_ = shutdown.OnDone([this] {
    std::lock_guard lk(mu_);
    stopping_ = true;
    wake_.notify_all();
  });
}

ServiceNotifier::~ServiceNotifier() {
  // The hook goes first because its callback uses this object.
  on_shutdown_.Reset();
  {
    std::lock_guard lk(mu_);
    ended_ = true;
    wake_.notify_all();
  }
  if (task_.joinable()) task_.join();
}

void ServiceNotifier::Ready() {
  if (send_) send_("READY=1\nSTATUS=serving");
}

void ServiceNotifier::loop(std::chrono::microseconds period) {
  const bool watchdog = period > std::chrono::microseconds::zero();
  auto next = base::Clock::now() + period;
  bool told_stopping = false;
  std::unique_lock lk(mu_);
  for (;;) {
    // Tested before ended_, so the notice goes out even when both flags are set. The lock is
    // dropped for the send, hence the fresh look at the flags afterwards.
    if (stopping_ && !told_stopping) {
      told_stopping = true;
      lk.unlock();
      send_("STOPPING=1\nSTATUS=stopping: waiting for running jobs");
      lk.lock();
      continue;
    }
    if (ended_) return;
    if (!watchdog) {
      wake_.wait(lk);
      continue;
    }
    if (base::Clock::now() < next) {
      wake_.wait_until(lk, next);
      continue;
    }
    lk.unlock();
    // Sent only once the probe has come back: a service stuck on its own
    // locks stops pinging and systemd restarts it.
    if (probe_) probe_();
    send_("WATCHDOG=1");
    lk.lock();
    // Counted from the end of the ping, so a slow probe is not followed by a burst of overdue
    // ones.
    next = base::Clock::now() + period;
  }
}

}  // namespace vantrel::app
