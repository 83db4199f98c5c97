#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "service/signals.h"

namespace vantrel::service {

namespace {

// The write end of the active pipe; the handler may only make
// async-signal-safe calls, so it just writes one byte.
std::atomic<int> g_signal_fd{-1};
struct sigaction g_previous[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
// The byte the handler writes: 1 stops, 2 leaves the jobs running.
constexpr char kStop = 1, kLeave = 2;

void onSignal(int sig) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char b = sig == SIGHUP ? kLeave : kStop;
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals(base::CancelFunc cancel, std::optional<base::CancelFunc> leave) {
  hangup_ = leave.has_value();
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
  }
  // Blocking reads on the watcher's end; the handler's end stays
  // non-blocking so a burst of signals can never block it.
  if (pipe_[0] >= 0) ::fcntl(pipe_[0], F_SETFL, 0);
  g_signal_fd.store(pipe_[1]);
  struct sigaction sa {};
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < signalCount(); ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);
  int read_fd = pipe_[0];
  watcher_ = std::thread([read_fd, cancel, leave] {
    char buf[64];
    bool decided = false;  // the first signal decides between a stop and a restart that keeps jobs
    for (;;) {
      ssize_t n = ::read(read_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // released
      for (ssize_t i = 0; i < n && !decided; ++i) {
        if (buf[i] == kStop) {
          decided = true;
          cancel();
        } else if (buf[i] == kLeave && leave) {
          decided = true;
          (*leave)();
        }
      }
    }
  });
}

ShutdownSignals::~ShutdownSignals() {
  for (int i = 0; i < signalCount(); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_signal_fd.store(-1);
  // Closing the write end ends the watcher's read.
  if (pipe_[1] >= 0) ::close(pipe_[1]);
  if (watcher_.joinable()) watcher_.join();
  if (pipe_[0] >= 0) ::close(pipe_[0]);
}

int ShutdownSignals::signalCount() const { return hangup_ ? 3 : 2; }

}  // namespace vantrel::service
