#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sys/process_stdin.h"

namespace vantrel::sys::internal {

using base::Error;
using base::MutexLock;
using base::Result;

namespace {

void Signal(int eventfd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(eventfd, &one, sizeof one);
  (void)ignored;
}

}  // namespace

StdinFeeder::StdinFeeder(UniqueFd pipe, const std::string& data, const Reader& reader, int wake_fd)
    : pipe_(std::move(pipe)), data_(data), reader_(reader), wake_fd_(wake_fd) {}

Error StdinFeeder::Start() {
  if (Error err = SetNonBlocking(pipe_.get()); !err.ok()) return err;
  stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.valid()) return SysError("eventfd", errno);
  thread_ = std::thread([this] { Feed(); });
  return Error();
}

void StdinFeeder::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  Signal(stop_.get());
  thread_.join();
}

Error StdinFeeder::ReaderError() {
  MutexLock lock(mu_);
  return reader_err_;
}

void StdinFeeder::Feed() {
  // A write into a pipe whose reader is gone raises SIGPIPE in the writing
  // thread. Blocked here, it stays pending on this thread and is dropped
  // when the thread ends; the write fails with EPIPE instead.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);

  if (!data_.empty() && !WriteAll(data_)) return pipe_.Reset();
  if (reader_) {
    while (!stopping_) {
      Result<std::string> chunk = reader_();
      if (!chunk) {
        {
          MutexLock lock(mu_);
          reader_err_ = chunk.error();
        }
        Signal(wake_fd_);
        break;
      }
      if (chunk->empty() || !WriteAll(*chunk)) break;
    }
  }
  pipe_.Reset();  // the child sees the end of its input
}

bool StdinFeeder::WriteAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(pipe_.get(), s.data(), s.size());
    if (n > 0) {
      s.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd fds[2] = {{pipe_.get(), POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0) return false;
      continue;
    }
    return false;  // EPIPE: the child no longer reads; not an error
  }
  return true;
}

}  // namespace vantrel::sys::internal
