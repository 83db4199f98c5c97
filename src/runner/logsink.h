#pragma once

// The job log sink: every line of a job's log passes through one. It cuts
// the written bytes into lines, masks the job's secrets, measures how long
// each log section took, stamps each line with the current UTC time and
// hands the finished line to an output function (the job's log buffer).
//
// A finished line is "2025-03-01T08:09:10Z\t<line>\n". Lines that begin
// with "section_start:" open a section; a line that begins with
// "section_end:" while one is open closes it and gets a tab and the
// section's duration as minutes and seconds ("01:15", "62:05") appended.
//
// Overlong lines: a job may write without line breaks for ever, so the
// sink keeps at most max_line bytes of an unterminated line, plus as many
// as the longest secret has. When more arrive, the first max_line bytes
// (less up to three, so as not to split a UTF-8 character) are handed on
// as a line of their own and the rest continues on the next. A secret that
// straddles such a cut is masked on both sides of it.
//
// Thread-safety: every operation holds the sink's mutex for its whole run,
// including the call of the output function. The sink's lock is therefore
// always taken before the log buffer's; `out` must not call back into the
// sink.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "ci/mask.h"

namespace vantrel::runner {

// Where the sink reads the time. `wall` stamps lines; `mono` measures
// sections, so that a step of the system clock cannot distort a duration.
struct SinkClock {
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::chrono::steady_clock::time_point()> mono = [] {
    return std::chrono::steady_clock::now();
  };
};

class LogSink {
 public:
  // The longest unterminated line kept before it is cut.
  static constexpr size_t kMaxLine = 64 << 10;

  // `out` receives each finished line; `secrets` are the job's values to
  // mask (the payload's `mask`). A `max_line` below 16 counts as 16.
  LogSink(std::function<void(std::string_view)> out, const std::vector<std::string>& secrets,
          SinkClock clock = {}, size_t max_line = kMaxLine);

  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Takes any piece of output and hands on every line it completes. A line
  // ends at "\n"; carriage returns before it are dropped. Never fails;
  // returns the number of bytes taken, which is always all of them.
  size_t Write(std::string_view bytes);

  // Hands on the last, unterminated line when it holds more than blanks
  // (as it is, carriage returns included), and forgets it in any case.
  void flush();

  // Finishes one line (mask, sections, time stamp) and hands it on. `line`
  // holds no line break.
  void emit(std::string_view line);

  // Emits "section_end:<name>:done" for the open section, if one is open;
  // the name is the open section's, or "prepare" when it has none.
  void closeSection();

 private:
  // Appends the bytes of one line (no line break in them) to partial_,
  // cutting it where it grows too long.
  void appendLocked(std::string_view piece) REQUIRES(mu_);
  // Masks `line`, its first `hidden` bytes in any case, and finishes it.
  void emitLocked(std::string_view line, size_t hidden) REQUIRES(mu_);
  // Hands on the first part of a full partial_ and keeps the rest.
  void cutLocked() REQUIRES(mu_);
  // Sections, time stamp, hand-on, for a line already masked (it may be
  // masked_ itself).
  void finishLocked(std::string_view line) REQUIRES(mu_);
  // The time stamp for now, formatted once per second.
  std::string_view stampLocked() REQUIRES(mu_);

  const std::function<void(std::string_view)> out_;
  const ci::Masker masker_;
  const SinkClock clock_;
  const size_t max_line_;
  const size_t cap_;  // partial_ never grows beyond this

  base::Mutex mu_;
  std::string partial_ GUARDED_BY(mu_);                           // bytes since the last line break
  size_t hidden_ GUARDED_BY(mu_) = 0;                             // leading bytes of partial_ to mask
  std::string current_ GUARDED_BY(mu_);                           // open section's start line, masked
  std::chrono::steady_clock::time_point opened_ GUARDED_BY(mu_);  // when it opened

  // Working buffers, kept from line to line so that a line costs no
  // allocation.
  std::vector<ci::Span> spans_ GUARDED_BY(mu_);  // runs to mask in the current line
  std::string masked_ GUARDED_BY(mu_);           // the current line, masked
  std::string finished_ GUARDED_BY(mu_);         // the current line as handed on
  bool in_write_ GUARDED_BY(mu_) = false;        // inside Write: one clock reading serves all its lines
  std::optional<std::chrono::system_clock::time_point> write_wall_
      GUARDED_BY(mu_);                        // that reading, once taken
  int64_t stamp_second_ GUARDED_BY(mu_) = 0;  // the second stamp_ shows
  std::string stamp_ GUARDED_BY(mu_);         // empty until the first line
};

}  // namespace vantrel::runner
