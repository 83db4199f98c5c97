#include "runner/logfeed.h"

#include <cstring>

namespace vantrel::runner {

LogFeed::LogFeed(std::function<void(std::string_view)> out, OutputMarks* marks)
    : out_(std::move(out)), marks_(marks) {}

void LogFeed::line(std::string_view finished) {
  uint64_t counted = finished.size();
  {
    base::MutexLock lock(skip_mu_);
    if (skip_ >= finished.size()) {
      skip_ -= finished.size();
      if (marks_) marks_->Logged(counted);
      return;
    }
    // Lines read again do not line up with those sent (the two streams
    // came in another order): this one goes, and the log counts on from
    // where the server's part ends.
    counted += skip_;
    skip_ = 0;
  }
  if (marks_) marks_->Logged(counted);
  out_(finished);
}

void LogFeed::skip(uint64_t bytes) {
  base::MutexLock lock(skip_mu_);
  skip_ = bytes;
}

bool LogFeed::skipping() const {
  base::MutexLock lock(skip_mu_);
  return skip_ > 0;
}

void LogFeed::start(uint64_t out, uint64_t err) {
  base::MutexLock lock(mu_);
  seen_[0] = seen_[1] = 0;
  from_[0] = out;
  from_[1] = err;
  if (marks_ && !skipping()) marks_->Mark(out, err);
}

void LogFeed::container(LogSink& sink, StreamKind stream, std::string_view bytes) {
  base::MutexLock lock(mu_);
  const int s = stream == StreamKind::out ? 0 : 1;
  if (seen_[s] < from_[s]) {
    const uint64_t drop = std::min<uint64_t>(from_[s] - seen_[s], bytes.size());
    seen_[s] += drop;
    bytes.remove_prefix(static_cast<size_t>(drop));
  }
  while (!bytes.empty()) {
    const void* hit = marks_ ? std::memchr(bytes.data(), '\n', bytes.size()) : nullptr;
    const size_t n =
        hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes.data()) + 1 : bytes.size();
    sink.Write(bytes.substr(0, n));
    seen_[s] += n;
    bytes.remove_prefix(n);
    // After a line break the sink holds nothing of either stream back.
    if (hit && !skipping()) marks_->Mark(std::max(seen_[0], from_[0]), std::max(seen_[1], from_[1]));
  }
}

}  // namespace vantrel::runner
