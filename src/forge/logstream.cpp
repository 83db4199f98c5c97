/*
 * Sends a job's buffered log lines to the server and passes its cancel request on to the job. A
 * thread calls Send once a second; Drain calls the same Send in the caller's thread to deliver the
 * rest, and does not stop the ticking thread itself. A chunk is acknowledged only after the server
 * has accepted it.
 */
#include "forge/logstream.h"

#include <optional>

#include "base/format.h"
#include "forge/client.h"

namespace vantrel::forge {

namespace {

constexpr auto kPostEvery = std::chrono::seconds(1);
constexpr auto kPostLimit = std::chrono::seconds(30);

}  // namespace

// A missing or null "cancel" means no, while {"cancel":1} is an error. The attached status lets
// jobGone recognise a refusal.
base::Result<bool> decodeLogReply(int status, const std::string& body) {
  // Fixed text: do not reword.
  if (status != 200)
    return base::Error(base::Format("log: %d", status), std::make_shared<ReplyStatus>(status));
  auto reply = DecodeReply(body);
  if (!reply) return reply.error();
  if (!reply->is_object())
    return base::Errorf("json: cannot unmarshal %s into log reply", reply->type_name());
  auto it = reply->find("cancel");
  if (it == reply->end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    return base::Errorf("json: cannot unmarshal %s into field cancel of type bool", it->type_name());
  }
  return it->get<bool>();
}

LogStreamer::LogStreamer(Api& c, int64_t job_id, spool::LogBuffer& buffer, CanceledFlag& canceled,
                         base::CancelFunc cancel_job)
    : c_(c), job_id_(job_id), buffer_(buffer), canceled_(canceled), cancel_job_(std::move(cancel_job)) {}

LogStreamer::~LogStreamer() { Stop(); }

void LogStreamer::Start() {
  auto [ctx, stop] = base::Context::WithCancel(base::Context::Background());
  stop_ = stop;
  // The thread holds its own copy of ctx, since the local one ends with Start().
  task_ = std::thread([this, ctx = ctx] {
    const auto start = base::DeadlineClock::now();
    auto next = start + kPostEvery;
    for (;;) {
      if (!ctx.SleepUntil(next)) return;
      PostResult r;
      do {
        // A backlog is sent chunk after chunk without waiting for ticks; a failure leaves the rest
        // to the next tick.
        r = Send();
        if (jobGone(r.err)) return;
      } while (r.err.ok() && r.behind && !ctx.Done());
      next = NextTick(start, kPostEvery, base::DeadlineClock::now());
    }
  });
}

void LogStreamer::Stop() {
  stop_();
  // Waits for a post in flight, which the stop does not interrupt and which may take up to
  // kPostLimit.
  if (task_.joinable()) task_.join();
}

PostResult LogStreamer::Send() {
  spool::LogChunk chunk = buffer_.Take();
  auto [ctx, cancel] =
      base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kPostLimit));
  base::Result<bool> cancel_requested = c_.AppendLog(ctx, job_id_, chunk.text);
  PostResult r;
  r.behind = chunk.behind;
  if (!cancel_requested) {
    r.err = cancel_requested.error();
    if (jobGone(r.err)) buffer_.Discard();
    return r;
  }
  buffer_.Ack(chunk);
  if (*cancel_requested) {
    // Set before the cancel, so that code woken by it already finds the flag.
    canceled_.Set();
    cancel_job_();
  }
  return r;
}

Delivery LogStreamer::Drain(const base::Context& shutdown, base::DeadlineClock::time_point deadline) {
  std::optional<base::DeadlineClock::time_point> grace_end;
  bool first = true;
  base::RetryWait wait = DeliveryRetryWait();
  for (;;) {
    // The first pass skips this check, so at least one request goes out even with a drained
    // buffer.
    if (!first && buffer_.Drained()) return Delivery::done;
    if (shutdown.Done()) {
      // The grace period runs from the first pass that sees the shutdown, not from the deadline.
      if (!grace_end) grace_end = base::DeadlineClock::now() + kShutdownGrace;
      if (!first && base::DeadlineClock::now() > *grace_end) return Delivery::kept;
    }
    first = false;
    PostResult r = Send();
    if (r.err.ok()) {
      // Progress starts the back-off over, so only failures in a row lengthen it.
      wait.Reset();
      continue;
    }
    if (jobGone(r.err)) return Delivery::gone;
    if (shutdown.Done()) return Delivery::kept;
    auto pause = wait.Next();
    if (base::DeadlineClock::now() + pause > deadline) return Delivery::kept;
    if (!shutdown.SleepFor(pause)) return Delivery::kept;
  }
}

}  // namespace vantrel::forge
