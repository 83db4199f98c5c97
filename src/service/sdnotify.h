#pragma once

// How the service tells systemd about itself when it runs as a unit with
// Type=notify:
//
//   READY=1     the start-up heartbeat reached the forge and the slots run;
//   STOPPING=1  the shutdown fired and running jobs drain;
//   RELOADING=1 a restart that keeps jobs began: the program starts again
//               in this process, which sends READY=1 once it serves;
//   WATCHDOG=1  the service's own state still answers (a probe of its
//               locks), sent on a timer of its own; a forge that is down
//               or slow never holds it up, so an outage never gets the
//               runner restarted, while a hung runner is.
//
// A process started without NOTIFY_SOCKET (by hand, under a test, on a
// host without systemd) sends nothing and starts no task.

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"

namespace vantrel::service {

// Sends one notification (newline-separated "KEY=value" assignments).
using NotifySend = std::function<void(std::string_view state)>;

// A sender through libsystemd's sd_notify, or an empty function when
// NOTIFY_SOCKET is not set. Send errors are ignored: the service runs the
// same whether or not anyone listens.
NotifySend SystemdNotify();

// The watchdog timeout systemd set for this process (WATCHDOG_USEC, and
// WATCHDOG_PID when given must name this process), or zero when there is
// none or the values do not parse.
std::chrono::microseconds SystemdWatchdog();

// The ping period for a watchdog timeout: a third of it, so that one ping
// that comes late (a probe waiting a moment on a busy lock) still beats
// the timeout; kept between 10 ms (a tiny value would make the task spin)
// and one hour (a huge one must not overflow a deadline). Zero for a zero
// timeout.
std::chrono::microseconds WatchdogPeriod(std::chrono::microseconds timeout);

// Sends the service's state changes and runs the watchdog task.
//
// Thread-safe. The destructor ends the task and waits for it; keep the
// notifier alive until the service has drained, so the drain stays watched.
class ServiceNotifier {
 public:
  // `send` empty: every call is a no-op and no task starts. Otherwise a
  // task sends STOPPING=1 once `shutdown` fires, or RELOADING=1 once
  // `leave` does (whichever comes first), and, when `watchdog` is
  // not zero, calls `probe` every WatchdogPeriod(watchdog) and sends
  // WATCHDOG=1 each time it returns. `probe` must touch what a hung service
  // would block on and nothing outside the process: a probe that blocks
  // stops the pings, which is the point.
  ServiceNotifier(NotifySend send, const base::Context& shutdown, std::chrono::microseconds watchdog,
                  std::function<void()> probe, const base::Context& leave = base::Context::Background());
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;
  ~ServiceNotifier();

  // READY=1. Call once the service serves.
  void Ready();

 private:
  void loop(std::chrono::microseconds period);

  NotifySend send_;
  std::function<void()> probe_;
  base::Mutex mu_;
  base::CondVar wake_;
  bool stopping_ GUARDED_BY(mu_) = false;  // the shutdown fired
  bool leaving_ GUARDED_BY(mu_) = false;   // a restart that keeps jobs began
  bool ended_ GUARDED_BY(mu_) = false;     // the destructor runs
  base::Registration on_shutdown_;
  base::Registration on_leave_;
  std::thread task_;
};

}  // namespace vantrel::service
