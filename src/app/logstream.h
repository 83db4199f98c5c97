#pragma once

// Streaming a job's log to the server: the task that posts the job's log
// spool (app/spool.h) once a second, and back to back while it is behind,
// learns from the replies whether the server wants the job cancelled, and
// at the job's end sends what is left, retrying for a bounded time.

#include <string>
#include <thread>

#include "app/client.h"
#include "app/delivery.h"
#include "app/spool.h"
#include "base/context.h"
#include "base/mutex.h"

namespace vantrel::app {

// Whether the server asked to cancel the job. Written by the streaming
// task, read by the job after the task has ended.
class canceledFlag {
 public:
  void set() {
    base::MutexLock lock(mu_);
    value_ = true;
  }
  bool get() const {
    base::MutexLock lock(mu_);
    return value_;
  }

 private:
  mutable base::Mutex mu_;
  bool value_ GUARDED_BY(mu_) = false;
};

// What one post achieved.
struct postResult {
  base::Error err;      // no error: the server accepted the chunk
  bool behind = false;  // more lines were waiting beyond the chunk
};

// Posts one job's log spool to <job_path>/log until stopped.
class logStreamer {
 public:
  // `cancel_job` fires the job's own cancellation when the server asks.
  logStreamer(client& c, std::string job_path, logBuffer& buffer, canceledFlag& canceled,
              base::CancelFunc cancel_job);
  logStreamer(const logStreamer&) = delete;
  logStreamer& operator=(const logStreamer&) = delete;
  ~logStreamer();

  // Starts the task: a post on every tick of a one-second grid counted
  // from now, with the next chunk at once while the spool is behind. A
  // tick missed while a post ran late is skipped. After the server said
  // the job is gone, the task posts no more.
  void start();
  // Gives the stop signal and waits until the task has ended (a post in
  // flight ends first, within its own limit).
  void stop();

  // One post of the next chunk (also when it is empty), with its own
  // 30-second limit. It counts as accepted only for a 200 whose body is a
  // JSON object with no `cancel` or a boolean one; then the chunk is
  // acknowledged, and a `cancel` of true sets the flag and cancels the
  // job. Otherwise the chunk stays for the next post. A reply saying the
  // job is gone (jobGone) discards the spool.
  postResult send();

  // Sends everything the spool still holds, with at least one post, until
  // it is drained. A failed post is retried after a back-off until
  // `deadline`; once `shutdown` is done there are no retries, and lines
  // are sent for at most kShutdownGrace more. Returns done when every
  // line was accepted, gone when the server no longer knows the job, kept
  // when lines are left in the spool.
  delivery drain(const base::Context& shutdown, base::Clock::time_point deadline);

 private:
  client& c_;
  const std::string path_;
  logBuffer& buffer_;
  canceledFlag& canceled_;
  base::CancelFunc cancel_job_;
  base::CancelFunc stop_;
  std::thread task_;
};

// The log reply's `cancel`: a 200 body must be a JSON object whose
// `cancel`, when present and not null, is a boolean; anything else is an
// error.
base::Result<bool> decodeLogReply(int status, const std::string& body);

}  // namespace vantrel::app
