/*
 * Holds a job's log in bounded memory and posts it from a background thread. Text enters through
 * add(); about once a second send() takes the whole buffer, posts it and puts it back if the post
 * fails. The buffer's mutex lets the job keep adding during a post. A reply may also ask to cancel
 * the job.
 */
#include "app/logstream.h"

#include "base/format.h"
#include "base/time.h"

namespace vantrel::app {

namespace {

constexpr auto kPostEvery = std::chrono::seconds(1);
constexpr auto kPostLimit = std::chrono::seconds(30);

// A log line in the job log's own form, for notices of the runner.
std::string noticeLine(std::string_view text) {
  return base::Time::FromSystem(std::chrono::system_clock::now()).FormatRFC3339Fixed(0) + "\t" +
         std::string(text) + "\n";
}

}  // namespace

void logBuffer::add(std::string_view text) {
  std::lock_guard lock(mu);
  buf.append(text);
  trimLocked();
}

std::string logBuffer::take() {
  std::lock_guard lock(mu);
  std::string out;
  out.swap(buf);
  if (dropped_ > 0) {
    out.insert(0, noticeLine(base::Format("[%d bytes of log dropped while the server was unreachable]", dropped_)));
    dropped_ = 0;
  }
  return out;
}

// The failed chunk goes in front of text added meanwhile, which keeps the log in order; if both
// exceed the limit, the oldest lines go.
void logBuffer::putBack(std::string chunk) {
  std::lock_guard lock(mu);
  chunk.append(buf);
  buf.swap(chunk);
  trimLocked();
}

size_t logBuffer::size() const {
  std::lock_guard lock(mu);
  return buf.size();
}

void logBuffer::trimLocked() {
  if (buf.size() <= kLimit) return;
  // Drop whole lines from the front until a quarter of the room is free,
  // so trimming does not run on every add once the limit is reached.
  size_t excess = buf.size() - kLimit * 3 / 4;
  // The search starts on the last excess byte, so a line ending there is cut exactly: with an
  // excess of 500, a line break at index 499 cuts 500 bytes, one at 520 cuts 521. Without a later
  // line break everything goes.
  size_t cut = buf.find('\n', excess - 1);
  cut = cut == std::string::npos ? buf.size() : cut + 1;
  dropped_ += cut;
  buf.erase(0, cut);
}

logStreamer::logStreamer(client& c, std::string job_path, logBuffer& buffer, canceledFlag& canceled,
                         base::CancelFunc cancel_job)
    : c_(c), path_(std::move(job_path)), buffer_(buffer), canceled_(canceled), cancel_job_(std::move(cancel_job)) {}

logStreamer::~logStreamer() { stop(); }

void logStreamer::start() {
  auto [ctx, stop] = base::Context::WithCancel(base::Context::Background());
  stop_ = stop;
  task_ = std::thread([this, ctx = ctx] {
    auto next = base::Clock::now();
    for (;;) {
      // Steps from the previous tick, not from the end of the post, so posting time does not
      // stretch the interval.
      next += kPostEvery;
      if (!ctx.SleepUntil(next)) return;
      (void)send();
    }
  });
}

void logStreamer::stop() {
  stop_();
  if (task_.joinable()) task_.join();
}

base::Error logStreamer::send() {
  std::string chunk = buffer_.take();
  // Independent of the task's stop signal: stop() lets a post in flight finish, and this limit
  // bounds that wait.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kPostLimit);
  auto resp = c_.do_(ctx, "POST", path_ + "/log", chunk, "text/plain");
  cancel();
  base::Error err;
  bool cancel_requested = false;
  if (!resp) {
    err = resp.error();
  } else if (resp->status != 200) {
    err = base::Errorf("log: %d", resp->status);
  } else if (auto reply = decodeReply(resp->body); !reply) {
    err = reply.error();
  } else if (reply->is_object()) {
    auto it = reply->find("cancel");
    cancel_requested = it != reply->end() && it->is_boolean() && it->get<bool>();
  }
  if (err) {
    if (!chunk.empty()) buffer_.putBack(std::move(chunk));
    return err;
  }
  if (cancel_requested) {
    // The flag is set first, so a job woken by the cancellation already finds it.
    canceled_.set();
    cancel_job_();
  }
  return base::Error();
}

}  // namespace vantrel::app
