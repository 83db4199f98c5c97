#pragma once

// Streaming a job's log to the server: the log buffer that collects the
// finished lines, and the task that posts what has collected once a second
// and learns from the replies whether the server wants the job cancelled.

#include <mutex>
#include <string>
#include <thread>

#include "app/client.h"
#include "base/context.h"

namespace vantrel::app {

// Finished log lines (time stamp, tab, text, line break) not yet accepted by
// the server, oldest first. Thread-safe.
//
// While the server stays unreachable the buffer would grow with the job's
// output; beyond kLimit bytes the oldest lines are dropped and one line
// saying how much was dropped takes their place.
class logBuffer {
 public:
  static constexpr size_t kLimit = 16 << 20;

  // Appends whole lines. The output function of the job's log sink.
  void add(std::string_view text);
  // Returns everything buffered and empties the buffer.
  std::string take();
  // Puts a chunk that could not be sent back in front of what was added
  // since, so the next post sends it again, in order.
  void putBack(std::string chunk);
  size_t size() const;

 private:
  void trimLocked();

  mutable std::mutex mu;
  std::string buf;         // guarded by mu
  size_t dropped_ = 0;     // guarded by mu: bytes dropped since the last notice
};

// Whether the server asked to cancel the job. Written by the streaming
// task, read by the job after the task has ended.
class canceledFlag {
 public:
  void set() {
    std::lock_guard lock(mu_);
    value_ = true;
  }
  bool get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  bool value_ = false;
};

// Posts the buffered log of one job every second until stopped.
class logStreamer {
 public:
  // `cancel_job` fires the job's own cancellation when the server asks.
  logStreamer(client& c, std::string job_path, logBuffer& buffer, canceledFlag& canceled,
              base::CancelFunc cancel_job);
  logStreamer(const logStreamer&) = delete;
  logStreamer& operator=(const logStreamer&) = delete;
  ~logStreamer();

  // Starts the task: a post every second, counted from now.
  void start();
  // Gives the stop signal and waits until the task has ended.
  void stop();

  // One post of the buffered log, with its own 30-second limit. On failure
  // the chunk goes back into the buffer; on a cancel reply the flag is set
  // and the job cancelled. Returns the post's error.
  base::Error send();

 private:
  client& c_;
  const std::string path_;
  logBuffer& buffer_;
  canceledFlag& canceled_;
  base::CancelFunc cancel_job_;
  base::CancelFunc stop_;
  std::thread task_;
};

}  // namespace vantrel::app
