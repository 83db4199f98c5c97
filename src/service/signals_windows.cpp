// Windows has no SIGINT or SIGTERM: the console control events take
// their place. Ctrl-C, Ctrl-Break, closing the console window, logging
// off and shutting down all cancel, like the first signal on POSIX
// systems; later events are absorbed the same way. There is no SIGHUP, so
// no restart that keeps jobs.

#include <windows.h>

#include "base/mutex.h"
#include "service/signals.h"

namespace vantrel::service {

namespace {

base::Mutex g_mu;
base::CancelFunc* g_cancel GUARDED_BY(g_mu) = nullptr;  // the active handler's

// Runs on a thread the system starts for each event, so it may lock and
// call the cancellation like any other thread.
BOOL WINAPI onControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      base::MutexLock lk(g_mu);
      if (g_cancel == nullptr) return FALSE;
      (*g_cancel)();
      return TRUE;  // handled: the default handler would end the process
    }
    default:
      return FALSE;
  }
}

}  // namespace

ShutdownSignals::ShutdownSignals(base::CancelFunc cancel, std::optional<base::CancelFunc>) {
  {
    base::MutexLock lk(g_mu);
    cancel_ = std::move(cancel);
    g_cancel = &cancel_;
  }
  ::SetConsoleCtrlHandler(&onControl, TRUE);
}

int ShutdownSignals::signalCount() const { return 0; }

ShutdownSignals::~ShutdownSignals() {
  ::SetConsoleCtrlHandler(&onControl, FALSE);
  base::MutexLock lk(g_mu);
  g_cancel = nullptr;
}

}  // namespace vantrel::service
