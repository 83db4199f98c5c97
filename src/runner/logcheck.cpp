#include "runner/logcheck.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "runner/docker/docker.h"

namespace vantrel::runner {

void StreamTally::Add(std::string_view bytes) {
  bytes_ += bytes.size();
  if (bytes.size() >= kTail) {
    tail_.assign(bytes.substr(bytes.size() - kTail));
    return;
  }
  tail_.append(bytes);
  if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
}

namespace {

// The client's error message is read from the end of its standard error.
constexpr size_t kErrorText = 512;
// Held back from standard error until the read has succeeded: far more
// than any message of the client.
constexpr size_t kHeldBack = 64 << 10;

// `text` on one line, for a notice.
std::string oneLineOf(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

// One stream of the daemon's log, read against what was received of it.
class DaemonStream {
 public:
  // `hold` bytes of what would be passed on are held back until Finish():
  // the client's own error message follows the container's output on
  // standard error, and must not enter the job's log as its output.
  DaemonStream(const StreamTally& got, LogSink& sink, size_t hold = 0)
      : got_(got), sink_(sink), hold_(hold) {}

  void Write(std::string_view piece) {
    const uint64_t from = pos_;
    pos_ += piece.size();
    const uint64_t received = got_.bytes();
    const uint64_t window = received - got_.tail().size();
    // The bytes the received tail covers: collected to compare.
    if (pos_ > window && from < received) {
      const uint64_t a = std::max(from, window), b = std::min(pos_, received);
      at_tail_.append(piece.substr(static_cast<size_t>(a - from), static_cast<size_t>(b - a)));
    }
    if (pos_ <= received) return;
    if (!checked_) {
      checked_ = true;
      aligned_ = at_tail_ == got_.tail();
    }
    if (!aligned_) return;
    const uint64_t a = std::max(from, received);
    std::string_view missing = piece.substr(static_cast<size_t>(a - from));
    if (hold_ == 0) return pass(missing);
    held_.append(missing);
    if (held_.size() > hold_) {
      const size_t n = held_.size() - hold_;
      pass(std::string_view(held_).substr(0, n));
      held_.erase(0, n);
    }
  }

  // Passes on what was held back when the read succeeded; drops it else.
  void Finish(bool ok) {
    if (ok) pass(held_);
    held_.clear();
  }

  uint64_t size() const { return pos_; }
  uint64_t fetched() const { return fetched_; }
  // False when the daemon's bytes at the received tail differ from it.
  bool aligned() const { return !checked_ || aligned_; }
  bool shorter() const { return pos_ < got_.bytes(); }

 private:
  void pass(std::string_view bytes) {
    sink_.Write(bytes);
    fetched_ += bytes.size();
  }

  const StreamTally& got_;
  LogSink& sink_;
  const size_t hold_;
  std::string held_;
  uint64_t pos_ = 0;
  std::string at_tail_;
  bool checked_ = false, aligned_ = false;
  uint64_t fetched_ = 0;
};

}  // namespace

LogCheckResult completeFromDaemonLog(const base::Context& ctx, const docker::Client& docker,
                                     const std::string& container, const StreamTally& out,
                                     const StreamTally& err, LogSink& sink) {
  DaemonStream d_out(out, sink), d_err(err, sink, kHeldBack);
  docker::Invocation inv = docker::LogsInvocation(container);
  inv.stream = [&d_out](std::string_view b) { d_out.Write(b); };
  // The client's own error message (a log driver without reading) comes
  // on standard error too; it is only passed on when the lengths line up,
  // which a failed read does not get to.
  std::string err_text;  // the last bytes, where the client's message is
  inv.stream_err = [&d_err, &err_text](std::string_view b) {
    d_err.Write(b);
    err_text.append(b.substr(b.size() > kErrorText ? b.size() - kErrorText : 0));
    if (err_text.size() > kErrorText) err_text.erase(0, err_text.size() - kErrorText);
  };
  auto exit = docker.RunToExit(ctx, inv);
  base::Error failed;
  if (!exit) {
    failed = exit.error();
  } else if (auto e = docker::ExitError(inv, *exit); !e.ok()) {
    std::string text(base::TrimSpace(err_text));
    failed = base::Error(text.empty() ? e.Message() : oneLineOf(text));
  }
  d_out.Finish(failed.ok());
  d_err.Finish(failed.ok());
  LogCheckResult r;
  r.fetched = d_out.fetched() + d_err.fetched();
  if (!failed.ok()) {
    r.kind = r.fetched > 0 ? LogCheck::short_ : LogCheck::unchecked;
    r.err = base::Errorf("docker logs: %w", failed);
    return r;
  }
  if (!d_out.aligned() || !d_err.aligned()) {
    r.kind = LogCheck::short_;
    r.err = base::Error("the daemon's log and the output received differ before their end");
    return r;
  }
  if (d_out.shorter() || d_err.shorter()) {
    // A log driver that rotates keeps only the newest part.
    r.kind = LogCheck::unchecked;
    r.err = base::Error("the daemon's log holds less than the output received");
    return r;
  }
  r.kind = r.fetched > 0 ? LogCheck::completed : LogCheck::complete;
  return r;
}

std::string logCheckNotice(const LogCheckResult& r) {
  switch (r.kind) {
    case LogCheck::complete:
    case LogCheck::completed:
      return "";
    case LogCheck::unchecked:
      return base::Format(
          "[runner: this log could not be checked against the Docker daemon's log of the job container, "
          "so its end may be missing: %s]",
          r.err.Message());
    case LogCheck::short_:
      return base::Format(
          "[runner: this log is incomplete: the Docker client did not pass on all of the job's output, and "
          "the rest could not be taken from the daemon's log of the job container: %s]",
          r.err.Message());
  }
  return "";
}

}  // namespace vantrel::runner
