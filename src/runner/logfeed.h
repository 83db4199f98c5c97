#pragma once

// A job's log between its sink and its output function, and the job
// container's output on its way into the sink, so that where the
// container's output stands in the log is known (outputmarks.h):
//
// - every finished line the sink hands on passes line(), which counts it
//   in the marks and hands it to the output function, or drops it while a
//   skip() lasts (lines the server has already, read again from the
//   daemon's log by a restarted runner: counted, not sent);
// - the container's output passes container(), which cuts it after each
//   line break so that the sink holds nothing back there, counts each
//   stream, and sets a mark at every such place.
//
// Thread-safe: container() may run for both streams at once (they are
// taken one piece at a time, in the order they come); line() runs under
// the sink's lock. Locks: the feed's, then the sink's, then the skip's,
// then the marks' (alone); the output function is called with the sink's
// lock only.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/mutex.h"
#include "runner/logsink.h"
#include "runner/outputmarks.h"

namespace vantrel::runner {

enum class StreamKind { out, err };

class LogFeed {
 public:
  // `marks` may be null: nothing is counted then.
  LogFeed(std::function<void(std::string_view)> out, OutputMarks* marks);
  LogFeed(const LogFeed&) = delete;
  LogFeed& operator=(const LogFeed&) = delete;

  // The sink's output function.
  void line(std::string_view finished);

  // The next `bytes` bytes of lines are dropped (whole lines; a line longer
  // than what is left of them passes, and the rest counts as passed).
  void skip(uint64_t bytes);

  // The container's output begins: a mark here at `out` and `err`, and the
  // bytes of each stream before them are dropped by container() (a read of
  // the daemon's log that starts at the container's first byte).
  void start(uint64_t out = 0, uint64_t err = 0);

  // Bytes of one stream of the container's output, into `sink`.
  void container(LogSink& sink, StreamKind stream, std::string_view bytes);

 private:
  bool skipping() const;

  const std::function<void(std::string_view)> out_;
  OutputMarks* const marks_;

  base::Mutex mu_;
  uint64_t seen_[2] GUARDED_BY(mu_) = {0, 0};  // bytes of each stream read
  uint64_t from_[2] GUARDED_BY(mu_) = {0, 0};  // bytes of each stream to drop

  mutable base::Mutex skip_mu_;
  uint64_t skip_ GUARDED_BY(skip_mu_) = 0;
};

}  // namespace vantrel::runner
