#pragma once

// The job container's output as the attached `docker run` client passed it
// on, checked against the daemon's own log of the container. The client
// may drop the end of the output when its reader lags as the container
// exits; the daemon's log driver keeps every byte until the container is
// removed. So after the container's end the runner reads that log (`docker
// logs`, which keeps standard output and standard error apart, as the
// attached client does) and passes on what the client left out, through
// the same log sink as the rest (masking and sections apply alike).
//
// Alignment is by byte count per stream: the client passes each stream on
// in order and loses only its end, so the first `received` bytes of the
// daemon's stream are the ones the sink had, and the rest is missing. The
// last bytes received are compared with the daemon's at the same place
// before anything is passed on; where they differ the two do not line up
// and nothing is added.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "runner/docker/client.h"
#include "runner/logsink.h"

namespace vantrel::runner {

// What the attached client passed on of one stream: its byte count and its
// last bytes.
class StreamTally {
 public:
  static constexpr size_t kTail = 4096;
  void Add(std::string_view bytes);
  uint64_t bytes() const { return bytes_; }
  const std::string& tail() const { return tail_; }  // the last min(kTail, bytes) bytes

 private:
  uint64_t bytes_ = 0;
  std::string tail_;
};

enum class LogCheck {
  complete,   // the daemon's log holds nothing beyond what was received
  completed,  // it held more, and that was passed on
  unchecked,  // the daemon's log could not be read, or holds less than was received
  short_,     // bytes are missing and could not be passed on whole
};

struct LogCheckResult {
  LogCheck kind = LogCheck::complete;
  uint64_t fetched = 0;  // bytes passed on from the daemon's log
  base::Error err;       // why not complete
};

// Reads the daemon's log of `container` with `docker` (under `ctx`) and
// writes into `sink` what it holds beyond `out` and `err`.
LogCheckResult completeFromDaemonLog(const base::Context& ctx, const docker::Client& docker,
                                     const std::string& container, const StreamTally& out,
                                     const StreamTally& err, LogSink& sink);

// The job log's notice line for a result that is neither complete nor
// completed; empty for those.
std::string logCheckNotice(const LogCheckResult& r);

}  // namespace vantrel::runner
