/*
 * Runs one background thread that reports a stop or restart to systemd and sends the watchdog
 * pings. The context callbacks only set a flag under the mutex and wake the thread, which does the
 * sending; Ready sends from its caller's thread. The thread releases the mutex around each send
 * and probe, so a slow one doesn't block the callbacks.
 */
#include "service/sdnotify.h"

namespace vantrel::service {

namespace {

constexpr std::chrono::microseconds kMinPeriod = std::chrono::milliseconds(10);
constexpr std::chrono::microseconds kMaxPeriod = std::chrono::hours(1);

}  // namespace

std::chrono::microseconds WatchdogPeriod(std::chrono::microseconds timeout) {
  if (timeout <= std::chrono::microseconds::zero()) return std::chrono::microseconds::zero();
  // A 30 s timeout gives a ping every 10 s; one of 6 h gives 2 h, cut to 1 h.
  auto third = timeout / 3;
  if (third < kMinPeriod) return kMinPeriod;
  if (third > kMaxPeriod) return kMaxPeriod;
  return third;
}

ServiceNotifier::ServiceNotifier(NotifySend send, const base::Context& shutdown,
                                 std::chrono::microseconds watchdog, std::function<void()> probe,
                                 const base::Context& leave)
    : send_(std::move(send)), probe_(std::move(probe)) {
  if (!send_) return;
  task_ = std::thread([this, period = WatchdogPeriod(watchdog)] { loop(period); });
  on_shutdown_ = shutdown.OnDone([this] {
    base::MutexLock lk(mu_);
    stopping_ = true;
    wake_.notify_all();
  });
  on_leave_ = leave.OnDone([this] {
    base::MutexLock lk(mu_);
    leaving_ = true;
    wake_.notify_all();
  });
}

ServiceNotifier::~ServiceNotifier() {
  // The callbacks use this object's mutex and condition variable, so their registrations go first.
  on_shutdown_.Reset();
  on_leave_.Reset();
  {
    base::MutexLock lk(mu_);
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
  auto next = base::DeadlineClock::now() + period;
  bool told = false;  // of the stop or the restart, whichever came first
  base::MutexLock lk(mu_);
  for (;;) {
    // Tested before `ended_`, so a stop flagged before destruction is still sent. With both flags
    // set, the restart is told.
    if ((stopping_ || leaving_) && !told) {
      told = true;
      const bool leaving = leaving_;
      lk.unlock();
      send_(leaving ? "RELOADING=1\nSTATUS=restarting: running jobs go on in their containers"
                    : "STOPPING=1\nSTATUS=stopping: waiting for running jobs");
      lk.lock();
      continue;
    }
    if (ended_) return;
    if (!watchdog) {
      wake_.wait(lk);
      continue;
    }
    if (base::DeadlineClock::now() < next) {
      wake_.wait_until(lk, next);
      continue;
    }
    lk.unlock();
    // Sent only once the probe has come back: a service stuck on its own
    // locks stops pinging and systemd restarts it.
    if (probe_) probe_();
    send_("WATCHDOG=1");
    lk.lock();
    // Counted from after the probe and send: with a 10 s period and a 2 s probe, the next probe
    // starts 12 s after this one did.
    next = base::DeadlineClock::now() + period;
  }
}

}  // namespace vantrel::service
