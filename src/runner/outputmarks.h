#pragma once

// Where a job container's output stands in the job's log, so that a
// restarted runner can follow the container from the daemon's own log of
// it without losing or repeating a line the server accepted.
//
// The job's log is a sequence of bytes (the finished lines, in the order
// they went to the log spool). A mark ties a place in it, at the end of a
// line, to the bytes of the container's standard output and standard
// error that the lines up to there hold: the container's output was taken
// up to `out` and `err` bytes, and the log sink held nothing of it back.
// The job's own output path sets one after every line break it passes on;
// the start of the container sets the first, at (log bytes so far, 0, 0).
//
// As the server accepts the log, the last mark at or before the accepted
// end is the place to go on from: the daemon's log is read from `out` and
// `err` on, and the lines it makes are dropped until `acked - log` bytes
// of them have passed (the lines between the mark and the accepted end,
// which the server has). Where the lines line up (the container writes to
// one stream, or whole lines to both), nothing the server accepted is sent
// again and nothing is lost.
//
// Memory: the marks between the accepted end and the log's end are kept,
// at most kMaxMarks of them; when more gather (a server that accepts
// nothing for long), every second one goes, which may send a few lines
// again after a restart but never loses one.
//
// Thread-safe. Its lock is taken last: no other lock is taken while it is
// held, and the `saved` function is called with it held (it must not call
// back).

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "base/mutex.h"

namespace vantrel::runner {

// One place of the log tied to the container's output.
struct OutputMark {
  uint64_t log = 0;  // bytes of the job's log up to the end of a line
  uint64_t out = 0;  // bytes of the container's standard output those lines hold
  uint64_t err = 0;  // and of its standard error

  bool operator==(const OutputMark&) const = default;
};

// What a restarted runner goes on from: the bytes of the log the server
// has, and the last mark at or before them (none before the container
// started).
struct LogResume {
  uint64_t acked = 0;
  std::optional<OutputMark> mark;

  bool operator==(const LogResume&) const = default;
};

class OutputMarks {
 public:
  static constexpr size_t kMaxMarks = 1 << 14;

  // Receives the resume point after each acknowledgement that moved it.
  using SavedFunc = std::function<void(const LogResume&)>;

  // A log of which `acked` bytes the server has and `logged` bytes were
  // written; `start` is a mark to keep (the one a restarted runner went
  // on from).
  explicit OutputMarks(uint64_t acked = 0, uint64_t logged = 0, std::optional<OutputMark> start = {});

  // Called with every resume point that an acknowledgement made; once this
  // returns, the function given before is not running and is not called
  // again.
  void OnSaved(SavedFunc saved);

  // `bytes` more of the log went to the spool.
  void Logged(uint64_t bytes);
  // The log's end is a mark of the container's output at `out` and `err`.
  void Mark(uint64_t out, uint64_t err);
  // The server accepted `bytes` more of the log.
  void Acked(uint64_t bytes);

  // The bytes of the log written so far.
  uint64_t logged() const;
  // The resume point now.
  LogResume resume() const;

 private:
  LogResume resumeLocked() const REQUIRES(mu_);

  mutable base::Mutex mu_;
  uint64_t acked_ GUARDED_BY(mu_) = 0;
  uint64_t logged_ GUARDED_BY(mu_) = 0;
  std::deque<OutputMark> marks_ GUARDED_BY(mu_);  // oldest first; the first may lie before acked_
  SavedFunc saved_ GUARDED_BY(mu_);
};

}  // namespace vantrel::runner
