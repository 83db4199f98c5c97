#pragma once

// The durable log spool of one job: its finished log lines, written to
// files in the runner's data directory and read back from there by the
// task that posts them, so that memory stays bounded whatever the job
// prints and a killed runner can send them after its restart.
//
// Writing is batched: Add() only appends to a buffer in memory, and the
// spool's own writer thread writes it to the segment files in large
// pieces, once `batch` bytes have gathered, when lines have waited
// kLinger, or when Take() or Flush() ask for them. So the job's output is
// taken as fast as it comes whatever a write to the disk costs (a file
// system behind FUSE or the network pays a round trip per write, not per
// byte). Add() waits only when `memory` bytes are waiting to be written:
// the disk's own speed is then the limit, and memory stays bounded.
//
// The lines live in numbered segment files ("<seq>.log", 0600) in the
// job's own spool directory (0700). A segment is closed once it holds
// `segment` bytes, and removed once every line in it was acknowledged.
//
// Reading goes by chunks: Take() hands out whole lines from the oldest
// unacknowledged byte on, at most `chunk` bytes (a single longer line goes
// whole); Ack() moves past them once the server accepted them. A chunk
// that is not acknowledged is handed out again by the next Take().
//
// Ack() also writes the acknowledged position to the file "acked" in the
// spool directory (spool/position.h), so that Reopen() after a kill starts
// right after the last line the server accepted: a line is sent twice only
// when the runner died while its post was in flight.
//
// Bound: while the server stays unreachable the unacknowledged lines grow
// on disk up to `limit` bytes. Past it whole segments of the oldest unsent
// lines are dropped (never the one being sent, never the one being
// written), and a notice line at the gap says how many lines and bytes
// were dropped and why. Lines that cannot be written to disk at all are
// dropped with a notice that gives the file system's error.
//
// Thread-safe: Add() may run beside Take() and Ack(). Take(), Ack(),
// Flush() and Discard() belong to one consumer at a time (two Take()s with
// no Ack() between them hand out the same lines); Take(), Ack() and
// Discard() hold the consumer's lock, reader_mu_, so a second caller waits
// for the first. Take() holds the spool's lock, mu_, only to pick the
// bytes it reads and to take in what it read: it opens and reads the
// segment file without it, so Add() and the writer go on during a long
// read. Lock order: reader_mu_, then mu_; the writer takes mu_ only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "spool/position.h"
#include "sys/fd.h"

namespace vantrel::spool {

struct Limits {
  uint64_t limit = uint64_t{1024} << 20;  // unacknowledged bytes kept during an outage
  uint64_t segment = 8 << 20;             // bytes per segment file before the next starts
  size_t chunk = 1 << 20;                 // bytes per chunk, whole lines
  size_t batch = 256 << 10;               // bytes gathered in memory before the writer writes them
  size_t memory = 8 << 20;                // bytes in memory, not yet written, before Add() waits
};

// The limits for a spool bound of `limit_mb` MiB (0 or less: 1024 MiB).
// Segments are an eighth of the bound, between 64 KiB and 8 MiB.
Limits SpoolLimits(int64_t limit_mb);

// Told of the bytes that pass through spools: the service's metrics count
// them. Called with the spool's lock held, so it must not block.
class Meter {
 public:
  virtual ~Meter() = default;
  // Bytes of finished lines written to a segment file.
  virtual void LogSpooled(uint64_t bytes) = 0;
  // Bytes the server acknowledged (notices excluded).
  virtual void LogSent(uint64_t bytes) = 0;
};

// One piece of the log, handed out by Take().
struct LogChunk {
  std::string text;     // whole lines; empty when nothing is unsent
  bool behind = false;  // more lines were waiting beyond this chunk when it was taken

  // Where it came from, for Ack().
  uint64_t seq = 0;
  uint64_t offset = 0;
  uint64_t bytes = 0;  // bytes of the segment it covers (notices excluded)
  bool notice = false;
};

class LogBuffer {
 public:
  // A new, empty spool in `dir`, which is created with mode 0700 (and
  // emptied first when something was left there). `meter`, when given,
  // must outlive the spool.
  static base::Result<std::unique_ptr<LogBuffer>> Create(const std::string& dir, Limits limits,
                                                         Meter* meter = nullptr);
  // The spool a previous run of the runner left in `dir`, for sending what
  // it holds from the acknowledged position on (all of it when "acked" is
  // missing or does not decode). A segment whose last line was cut short
  // loses that part line; segments wholly acknowledged are removed.
  static base::Result<std::unique_ptr<LogBuffer>> Reopen(const std::string& dir, Limits limits,
                                                         Meter* meter = nullptr);

  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;
  // Writes what is still in memory and closes the files; they stay on
  // disk (Discard() removes them).
  ~LogBuffer();

  // Appends finished lines (each ending in a line break). The output
  // function of the job's log sink. Never fails: what cannot be stored is
  // counted and reported by a notice line. Returns once the lines are in
  // memory; waits only while `memory` bytes wait for the disk.
  void Add(std::string_view text);

  // Waits until every line added so far is in a segment file, or was
  // reported lost.
  void Flush();

  // The next chunk of unacknowledged lines, oldest first; empty when all
  // were acknowledged. Lines still in memory are written first when the
  // files hold less than a chunk.
  LogChunk Take();

  // Marks a chunk from Take() as accepted by the server. A chunk that no
  // longer lies at the front (acknowledged already) changes nothing.
  void Ack(const LogChunk& chunk);

  // True when every line added so far was acknowledged.
  bool Drained() const;

  // Unacknowledged bytes, notices excluded.
  uint64_t Unsent() const;

  // Removes the segment files and ignores every later Add(): for a job the
  // server no longer knows. Idempotent.
  void Discard();

  const std::string& Dir() const { return dir_; }

  // For tests: `hook` runs in Take() right before it opens or reads a
  // segment file, with reader_mu_ held and mu_ not.
  void SetReadHook(std::function<void()> hook);

 private:
  struct Segment {
    uint64_t seq = 0;
    uint64_t bytes = 0;
    uint64_t lines = 0;
    // Lines missing right before this segment, for its notice.
    uint64_t dropped_lines = 0, dropped_bytes = 0;  // past the bound
    uint64_t lost_lines = 0, lost_bytes = 0;        // not written to disk
    std::string lost_reason;
  };

  LogBuffer(std::string dir, Limits limits, Meter* meter);

  // The writer thread: writes what Add() gathered until the spool is
  // destroyed.
  void writeLoop();
  // The part of a batch that goes into the last segment file.
  struct Piece {
    std::string_view text;
    int fd;  // the last segment, open for appending
    std::string path;
  };
  // The next piece of `rest` (which loses it), after starting a new
  // segment when the last is full; nothing when none can be started (the
  // rest is then reported lost).
  std::optional<Piece> nextPieceLocked(std::string_view& rest) REQUIRES(mu_);
  // Counts a piece written, or reports it lost.
  void wrotePieceLocked(const Piece& p, const base::Error& err) REQUIRES(mu_);
  // Waits until every byte added so far was written or lost.
  void flushLocked(base::MutexLock& lock) REQUIRES(mu_);

  // Take()'s steps. What the next chunk holds, picked under mu_: a notice
  // alone or nothing (`read` false), or besides any notice due before them
  // the front segment's `left` unacknowledged bytes from chunk.offset on.
  struct ReadPlan {
    LogChunk chunk;  // the notice, seq and offset; the text read is appended
    bool read = false;
    uint64_t left = 0;
    std::string path;
  };
  // Writes what waits in memory when the files hold less than a chunk.
  void writeMemoryWhenShortLocked(base::MutexLock& lock) REQUIRES(mu_);
  // Moves past the segments done with at the front, then picks.
  ReadPlan planChunkLocked() REQUIRES(mu_, reader_mu_);
  // Whole lines of the planned bytes, from the file itself.
  base::Result<std::string> readFront(const ReadPlan& plan) REQUIRES(reader_mu_) EXCLUDES(mu_);
  // Takes in what readFront() gave: true with the chunk complete; false
  // when the bytes could not be read, which are then reported lost at
  // their place (the next plan goes on after them).
  bool commitChunkLocked(ReadPlan& plan, base::Result<std::string> data) REQUIRES(mu_, reader_mu_);

  void acknowledge(const LogChunk& chunk) REQUIRES(reader_mu_) EXCLUDES(mu_);
  // Removes the files of the segments popped off the front (finished_).
  void removeFinishedSegments() REQUIRES(reader_mu_) EXCLUDES(mu_);

  std::string pathOf(uint64_t seq) const;
  base::Error startSegmentLocked() REQUIRES(mu_);
  void loseLocked(std::string_view text, const base::Error& why) REQUIRES(mu_);
  void enforceLimitLocked() REQUIRES(mu_);
  // Drops the front segment; its file goes to finished_, for removal once
  // mu_ is let go.
  void popFrontLocked() REQUIRES(mu_, reader_mu_);
  std::string noticeLocked(const Segment& s) const REQUIRES(mu_);
  // Rewrites "acked" with the front segment's acknowledged position.
  void saveAckedLocked() REQUIRES(mu_);

  const std::string dir_;
  const Limits limits_;
  Meter* const meter_;  // may be null

  // The consumer's lock (Take, Ack, Discard): what only the consumer
  // touches, above all the file it reads, which it reads without mu_.
  base::Mutex reader_mu_ ACQUIRED_BEFORE(mu_);
  sys::UniqueFd front_ GUARDED_BY(reader_mu_);                // open for reading segs_.front()
  uint64_t front_seq_ GUARDED_BY(reader_mu_) = 0;             // which segment front_ reads
  std::vector<std::string> finished_ GUARDED_BY(reader_mu_);  // files of popped segments, to remove
  std::function<void()> read_hook_ GUARDED_BY(reader_mu_);

  mutable base::Mutex mu_;
  std::deque<Segment> segs_ GUARDED_BY(mu_);  // oldest first
  uint64_t head_ GUARDED_BY(mu_) = 0;         // acknowledged bytes of segs_.front()
  uint64_t unsent_ GUARDED_BY(mu_) = 0;
  uint64_t next_seq_ GUARDED_BY(mu_) = 1;
  sys::UniqueFd tail_ GUARDED_BY(mu_);        // open for appending to segs_.back()
  bool tail_broken_ GUARDED_BY(mu_) = false;  // start a new segment before the next write
  Segment pending_ GUARDED_BY(mu_);           // losses to report before the next segment
  std::string mem_ GUARDED_BY(mu_);           // lines added and not yet handed to the writer
  std::string spare_ GUARDED_BY(mu_);         // the writer's last batch, for its capacity
  std::chrono::steady_clock::time_point mem_since_ GUARDED_BY(mu_);  // when mem_ stopped being empty
  size_t writing_ GUARDED_BY(mu_) = 0;                               // bytes of the batch the writer holds
  uint64_t added_ GUARDED_BY(mu_) = 0;                               // bytes ever added
  uint64_t handled_ GUARDED_BY(mu_) = 0;                             // of them, bytes written or lost
  uint64_t flush_to_ GUARDED_BY(mu_) = 0;  // write at least this far without waiting for a batch
  bool stop_ GUARDED_BY(mu_) = false;
  base::CondVar work_;  // wakes the writer
  base::CondVar done_;  // the writer finished a batch
  std::thread writer_;
  sys::UniqueFd acked_ GUARDED_BY(mu_);  // "acked", open for rewriting; opened at the first Ack
  bool discarded_ GUARDED_BY(mu_) = false;
};

}  // namespace vantrel::spool
