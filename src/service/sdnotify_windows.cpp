// Windows has no systemd: nothing to notify, no watchdog. The service
// notifier then sends nothing and starts no task.

#include "service/sdnotify.h"

namespace vantrel::service {

NotifySend SystemdNotify() { return nullptr; }

std::chrono::microseconds SystemdWatchdog() { return std::chrono::microseconds::zero(); }

}  // namespace vantrel::service
