// The systemd side of sdnotify.h: libsystemd's sd_notify and watchdog.

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "service/sdnotify.h"

namespace vantrel::service {

NotifySend SystemdNotify() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return nullptr;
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

}  // namespace vantrel::service
