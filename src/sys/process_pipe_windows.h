#pragma once

// Our end of a child's pipe on Windows, opened for overlapped I/O, so that
// one thread can wait on a transfer together with other events (the
// program's exit, a cancellation), as poll does on POSIX systems.
// Internal to sys; Windows only.

#include <windows.h>

#include <memory>
#include <optional>
#include <utility>

#include "sys/win/win32.h"

namespace vantrel::sys::internal {

class FeedPipe;  // sys/process_stdin.h

// The most one read or write on a pipe moves, and the pipes' buffer size.
constexpr DWORD kPipeChunk = 64 * 1024;

// A manual-reset event, not signalled.
inline win::UniqueHandle MakeEvent() {
  return win::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// One overlapped read or write on our end of a pipe.
class Transfer {
 public:
  explicit Transfer(win::UniqueHandle pipe) : pipe_(std::move(pipe)), event_(MakeEvent()) {
    ov_.hEvent = event_.get();
  }
  ~Transfer() { Cancel(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool open() const { return pipe_.valid(); }
  HANDLE event() const { return event_.get(); }

  // Starts reading into `buf` (writing `data`); false when the pipe is
  // closed (then it is closed here too).
  bool StartRead(char* buf, DWORD size) {
    ::ResetEvent(event_.get());
    return started(::ReadFile(pipe_.get(), buf, size, nullptr, &ov_));
  }
  bool StartWrite(const char* data, DWORD size) {
    ::ResetEvent(event_.get());
    return started(::WriteFile(pipe_.get(), data, size, nullptr, &ov_));
  }
  // After event() fired: the bytes moved, or nothing when the far end is
  // gone (the pipe is closed then).
  std::optional<DWORD> Finish() {
    DWORD n = 0;
    pending_ = false;
    if (!::GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE)) {
      pipe_.Reset();
      return std::nullopt;
    }
    return n;
  }
  // Abandons a transfer in progress (waiting until the system has let go
  // of the buffer) and closes the pipe.
  void Cancel() {
    if (pending_ && pipe_.valid()) {
      DWORD n = 0;
      ::CancelIoEx(pipe_.get(), &ov_);
      ::GetOverlappedResult(pipe_.get(), &ov_, &n, TRUE);
    }
    pending_ = false;
    pipe_.Reset();
  }

 private:
  // After ReadFile or WriteFile: whether the transfer is under way.
  bool started(BOOL ok) {
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) {
      pipe_.Reset();
      return false;
    }
    pending_ = true;
    return true;
  }

  win::UniqueHandle pipe_;
  win::UniqueHandle event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
};

// The feeder's pipe over `pipe`, our end of a pipe the child reads: a
// write waits on the transfer and on an event that Interrupt sets.
std::unique_ptr<FeedPipe> NewOverlappedFeedPipe(win::UniqueHandle pipe);

}  // namespace vantrel::sys::internal
