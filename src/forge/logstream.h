#pragma once

// Streaming a job's log to the server: the task that posts the job's log
// spool (spool/spool.h) once a second, and back to back while it is behind,
// learns from the replies whether the server wants the job cancelled, and
// at the job's end sends what is left, retrying for a bounded time.

#include <string>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"
#include "forge/api.h"
#include "forge/delivery.h"
#include "spool/spool.h"

namespace vantrel::forge {

// Whether the server asked to cancel the job. Written by the streaming
// task, read by the job after the task has ended.
class CanceledFlag {
 public:
  void Set() {
    base::MutexLock lock(mu_);
    value_ = true;
  }
  bool Get() const {
    base::MutexLock lock(mu_);
    return value_;
  }

 private:
  mutable base::Mutex mu_;
  bool value_ GUARDED_BY(mu_) = false;
};

// What one post achieved.
struct PostResult {
  base::Error err;      // no error: the server accepted the chunk
  bool behind = false;  // more lines were waiting beyond the chunk
};

// Posts one job's log spool to its log (Api::AppendLog) until stopped.
class LogStreamer {
 public:
  // `cancel_job` fires the job's own cancellation when the server asks.
  LogStreamer(Api& c, int64_t job_id, spool::LogBuffer& buffer, CanceledFlag& canceled,
              base::CancelFunc cancel_job);
  LogStreamer(const LogStreamer&) = delete;
  LogStreamer& operator=(const LogStreamer&) = delete;
  ~LogStreamer();

  // Starts the task: a post on every tick of a one-second grid counted
  // from now, with the next chunk at once while the spool is behind. A
  // tick missed while a post ran late is skipped. After the server said
  // the job is gone, the task posts no more.
  void Start();
  // Gives the stop signal and waits until the task has ended (a post in
  // flight ends first, within its own limit).
  void Stop();

  // One post of the next chunk (also when it is empty), with its own
  // 30-second limit. It counts as accepted only for a 200 whose body is a
  // JSON object with no `cancel` or a boolean one; then the chunk is
  // acknowledged, and a `cancel` of true sets the flag and cancels the
  // job. Otherwise the chunk stays for the next post. A reply saying the
  // job is gone (jobGone) discards the spool.
  PostResult Send();

  // Sends everything the spool still holds, with at least one post, until
  // it is drained. A failed post is retried after a back-off until
  // `deadline`; once `shutdown` is done there are no retries, and lines
  // are sent for at most kShutdownGrace more. Returns done when every
  // line was accepted, gone when the server no longer knows the job, kept
  // when lines are left in the spool.
  Delivery Drain(const base::Context& shutdown, base::DeadlineClock::time_point deadline);

  // Closes and removes the spool's files (LogBuffer::Discard), so that its
  // directory can go also where open files cannot be removed (Windows).
  void DiscardSpool() { buffer_.Discard(); }

 private:
  Api& c_;
  const int64_t job_id_;
  spool::LogBuffer& buffer_;
  CanceledFlag& canceled_;
  base::CancelFunc cancel_job_;
  base::CancelFunc stop_;
  std::thread task_;
};

// The log reply's `cancel`: a 200 body must be a JSON object whose
// `cancel`, when present and not null, is a boolean; anything else is an
// error.
base::Result<bool> decodeLogReply(int status, const std::string& body);

}  // namespace vantrel::forge
