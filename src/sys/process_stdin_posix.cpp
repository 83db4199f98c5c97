// The feeder's pipe on POSIX systems: a non-blocking descriptor, and an
// eventfd that interrupts a poll waiting for room.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "sys/process_spawn.h"
#include "sys/process_stdin.h"

namespace vantrel::sys::internal {

using base::Error;

namespace {

class FdFeedPipe final : public FeedPipe {
 public:
  explicit FdFeedPipe(UniqueFd pipe) : pipe_(std::move(pipe)) {}

  Error Prepare() override {
    if (Error err = SetNonBlocking(pipe_.get()); !err.ok()) return err;
    stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_.valid()) return SysError("eventfd", errno);
    return Error();
  }

  std::optional<size_t> WriteSome(std::string_view data) override {
    for (;;) {
      ssize_t n = ::write(pipe_.get(), data.data(), data.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd fds[2] = {{pipe_.get(), POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
        if (fds[1].revents != 0) return std::nullopt;
        continue;
      }
      return std::nullopt;  // EPIPE: the child no longer reads
    }
  }

  // The eventfd stays readable: every later poll returns at once too.
  void Interrupt() override { SignalEventFd(stop_.get()); }

  void Close() override { pipe_.Reset(); }

 private:
  UniqueFd pipe_;
  UniqueFd stop_;  // eventfd: Interrupt() was called
};

}  // namespace

std::unique_ptr<FeedPipe> NewFdFeedPipe(UniqueFd pipe) {
  return std::make_unique<FdFeedPipe>(std::move(pipe));
}

void EnterFeedingThread() {
  // A write into a pipe whose reader is gone raises SIGPIPE in the writing
  // thread. Blocked here, it stays pending on this thread and is dropped
  // when the thread ends; the write fails with EPIPE instead.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace vantrel::sys::internal
