#pragma once

// Turns the interrupt and termination signals into a cancellation. The
// first SIGINT or SIGTERM cancels; later ones are absorbed, so a second
// Ctrl-C does not kill a service that is waiting for a job to end. On
// Windows the console control events (Ctrl-C, Ctrl-Break, close, logoff,
// shutdown) do the same (signals_posix.cpp, signals_windows.cpp).
//
// SIGHUP, when it comes first, asks for a restart that keeps the running
// jobs: it fires `leave` instead, and the signals after it are absorbed
// too, so a stop that follows a restart's SIGHUP (a package's restart)
// does not end the jobs being left. Windows has no such signal.

#include <optional>
#include <thread>

#include "base/context.h"

namespace vantrel::service {

class ShutdownSignals {
 public:
  // Installs the handlers; `cancel` fires on the first signal, or `leave`
  // when that is SIGHUP (left to its default action without a `leave`).
  explicit ShutdownSignals(base::CancelFunc cancel, std::optional<base::CancelFunc> leave = std::nullopt);
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;
  // Releases the signals: restores the previous handlers.
  ~ShutdownSignals();

 private:
  // POSIX: the handler's self-pipe and the thread that reads it.
  int pipe_[2] = {-1, -1};
  std::thread watcher_;
  // Windows: what the control handler calls.
  base::CancelFunc cancel_;
  bool hangup_ = false;  // SIGHUP is handled
  int signalCount() const;
};

}  // namespace vantrel::service
