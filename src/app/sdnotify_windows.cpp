// Windows has no systemd: nothing to notify, no watchdog. The service
// notifier then sends nothing and starts no task.

#include "app/sdnotify.h"

namespace vantrel::app {

NotifySend SystemdNotify() { return nullptr; }

std::chrono::microseconds SystemdWatchdog() { return std::chrono::microseconds::zero(); }

}  // namespace vantrel::app
