#include "spool/spool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/time.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::spool {

namespace {

constexpr int64_t kDefaultLimitMB = 1024;
constexpr int64_t kMaxLimitMB = int64_t{1} << 30;  // keeps the byte count far from overflow
constexpr uint64_t kMinSegment = 64 << 10;
constexpr uint64_t kMaxSegment = 8 << 20;
constexpr size_t kReadStep = 64 << 10;
constexpr const char* kAckedName = "acked";
// Lines wait at most this long in memory before the writer writes them, so
// that a killed runner loses little more than what the pipes held.
constexpr auto kLinger = std::chrono::milliseconds(100);

uint64_t countLines(std::string_view text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// A line in the job log's own form (time stamp, tab, text, line break).
std::string logLine(std::string text) {
  // A line break inside an error message would otherwise split the notice and leave a second line
  // with no time stamp.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return base::Time::FromSystem(std::chrono::system_clock::now()).FormatRFC3339Fixed(0) + "\t" + text + "\n";
}

// Cuts a segment left by a killed runner back to its last whole line.
base::Error trimToLastLine(const std::string& path, uint64_t& size) {
  auto fd = sys::OpenNoFollow(path, sys::Access::read_write);
  if (!fd) return fd.error();
  uint64_t end = size;
  // Searches backwards in 64 KiB blocks: a file of 100,000 bytes is read from 34,464 first, then
  // from 0. Without any line break, end reaches 0 and the file is emptied.
  while (end > 0) {
    uint64_t from = end > kReadStep ? end - kReadStep : 0;
    auto block = sys::ReadAt(fd->get(), from, static_cast<size_t>(end - from), path);
    if (!block) return block.error();
    size_t nl = block->rfind('\n');
    if (nl != std::string::npos) {
      end = from + nl + 1;
      break;
    }
    end = from;
  }
  if (end == size) return base::Error();
  if (auto err = sys::Truncate(fd->get(), end, path); !err.ok()) return err;
  size = end;
  return base::Error();
}

// Whole lines from `offset` on: at most `chunk` bytes of the `left` that
// remain, or one whole line when the first is longer than that.
base::Result<std::string> readLines(int fd, uint64_t offset, uint64_t left, size_t chunk,
                                    const std::string& path) {
  auto data = sys::ReadAt(fd, offset, static_cast<size_t>(std::min<uint64_t>(left, chunk)), path);
  if (!data) return data;
  std::string out = std::move(*data);
  // All that remains was read, so it goes out uncut, even if it does not end in a line break.
  if (out.size() >= left) return out;
  size_t nl = out.rfind('\n');
  while (nl == std::string::npos && out.size() < left) {
    auto more = sys::ReadAt(fd, offset + out.size(),
                            static_cast<size_t>(std::min<uint64_t>(left - out.size(), kReadStep)), path);
    if (!more) return more;
    if (more->empty()) return sys::OsError("read", path, EIO);  // shorter than it was written
    // The first break, not the last: past the chunk size the result carries one line only. The
    // position is worked out before the append, while out.size() is still where this block starts.
    size_t found = more->find('\n');
    if (found != std::string::npos) nl = out.size() + found;
    out.append(*more);
  }
  if (nl != std::string::npos) out.resize(nl + 1);
  return out;
}

bool hasNotice(uint64_t dropped_bytes, uint64_t lost_bytes, uint64_t lost_lines) {
  return dropped_bytes > 0 || lost_bytes > 0 || lost_lines > 0;
}

}  // namespace

Limits SpoolLimits(int64_t limit_mb) {
  if (limit_mb <= 0) limit_mb = kDefaultLimitMB;
  limit_mb = std::min(limit_mb, kMaxLimitMB);
  Limits l;
  l.limit = static_cast<uint64_t>(limit_mb) << 20;
  // A limit of 1 MiB gives segments of 128 KiB; 1024 MiB would give 128 MiB and is held to 8 MiB.
  // Limits are enforced by whole segments, so smaller ones lose less log at a time.
  l.segment = std::clamp(l.limit / 8, kMinSegment, kMaxSegment);
  return l;
}

base::Result<std::unique_ptr<LogBuffer>> LogBuffer::Create(const std::string& dir, Limits limits,
                                                           Meter* meter) {
  std::string parent = sys::Dir(dir);
  // The data directory and the spool hold job logs: the runner's user's alone.
  if (auto err = sys::MkdirAll(sys::Dir(parent), 0700); !err.ok()) return err;
  if (auto err = sys::MakeDir(parent, 0700); !err.ok() && !sys::IsExist(err)) return err;
  // This empties the directory, the job record included, so a record has to be written after
  // Create, as recoverOne does.
  if (auto err = sys::RemoveAll(dir); !err.ok()) return err;
  if (auto err = sys::MakeDir(dir, 0700); !err.ok()) return err;
  return std::unique_ptr<LogBuffer>(new LogBuffer(dir, limits, meter));
}

base::Result<std::unique_ptr<LogBuffer>> LogBuffer::Reopen(const std::string& dir, Limits limits,
                                                           Meter* meter) {
  std::unique_ptr<LogBuffer> b(new LogBuffer(dir, limits, meter));
  auto entries = sys::ListDir(dir);
  if (!entries) return entries.error();
  std::vector<std::pair<uint64_t, uint64_t>> found;  // sequence number, size
  for (const sys::DirEntry& e : *entries) {
    std::string_view name = e.name;
    if (name.size() < 5 || !name.ends_with(".log")) continue;
    std::string_view digits = name.substr(0, name.size() - 4);
    if (digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (e.type != sys::EntryType::file) continue;
    found.emplace_back(std::stoull(std::string(digits)), e.size);
  }
  std::sort(found.begin(), found.end());
  // What the server accepted before the runner stopped; without a record
  // that decodes, everything is sent again.
  std::optional<Position> acked;
  if (auto record = sys::ReadFile(sys::JoinPath(dir, kAckedName))) acked = DecodePosition(*record);
  base::MutexLock lock(b->mu_);  // not shared yet: uncontended
  for (auto [seq, size] : found) {
    std::string path = b->pathOf(seq);
    b->next_seq_ = seq + 1;
    if (acked && seq < acked->seq) {
      (void)sys::RemoveFile(path);  // accepted whole; the runner died before removing it
      continue;
    }
    if (auto err = trimToLastLine(path, size); !err.ok()) return err;
    Segment s;
    s.seq = seq;
    s.bytes = size;
    b->segs_.push_back(s);
    b->unsent_ += size;
  }
  if (acked && !b->segs_.empty() && b->segs_.front().seq == acked->seq &&
      acked->offset <= b->segs_.front().bytes) {
    b->head_ = acked->offset;
    b->unsent_ -= acked->offset;
  }
  return b;
}

LogBuffer::LogBuffer(std::string dir, Limits limits, Meter* meter)
    : dir_(std::move(dir)), limits_(limits), meter_(meter) {
  writer_ = std::thread([this] { writeLoop(); });
}

LogBuffer::~LogBuffer() {
  {
    base::MutexLock lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  writer_.join();
}

void LogBuffer::writeLoop() {
  base::MutexLock lock(mu_);
  for (;;) {
    while (!stop_ && !discarded_ && mem_.size() < limits_.batch && flush_to_ <= handled_) {
      if (mem_.empty()) {
        work_.wait(lock);
      } else if (work_.wait_until(lock, mem_since_ + kLinger) == std::cv_status::timeout) {
        break;
      }
    }
    if (discarded_) {
      mem_.clear();
      handled_ = added_;
      done_.notify_all();
      while (!stop_) work_.wait(lock);
      return;
    }
    if (mem_.empty()) {
      if (stop_) return;  // everything added is written
      continue;
    }
    std::string batch;
    batch.swap(mem_);
    mem_.swap(spare_);
    mem_.clear();
    writing_ = batch.size();
    std::string_view rest = batch;
    while (!rest.empty() && !discarded_) {
      std::optional<Piece> p = nextPieceLocked(rest);
      if (!p) break;
      // Only this thread writes to or replaces the last segment, and
      // Discard() waits for the write; Take() reads only the bytes counted.
      lock.unlock();
      base::Error err = sys::WriteAll(p->fd, p->text, p->path);
      lock.lock();
      if (!discarded_) wrotePieceLocked(*p, err);
    }
    writing_ = 0;
    handled_ += batch.size();
    spare_ = std::move(batch);
    done_.notify_all();
  }
}

std::optional<LogBuffer::Piece> LogBuffer::nextPieceLocked(std::string_view& rest) {
  if (!tail_.valid() || tail_broken_ || segs_.empty() || segs_.back().bytes >= limits_.segment) {
    if (auto err = startSegmentLocked(); !err.ok()) {
      loseLocked(rest, err);
      rest = {};
      return std::nullopt;
    }
  }
  // Lines go into a segment while it is below its size; the line that
  // crosses the size is its last.
  const uint64_t room = limits_.segment - segs_.back().bytes;
  size_t end = rest.size();
  if (room < rest.size()) {
    size_t nl = rest.find('\n', static_cast<size_t>(room) - 1);
    if (nl != std::string_view::npos) end = nl + 1;
  }
  Piece p{rest.substr(0, end), tail_.get(), pathOf(segs_.back().seq)};
  rest.remove_prefix(end);
  return p;
}

void LogBuffer::wrotePieceLocked(const Piece& p, const base::Error& err) {
  Segment& s = segs_.back();  // still the one written: only the writer starts one
  if (!err.ok()) {
    // Keep the file to whole lines: a part line would be sent as one.
    // (When even that fails, reading stops at the known size anyway.)
    if (!sys::Truncate(tail_.get(), s.bytes, p.path).ok()) tail_.Reset();
    tail_broken_ = true;
    loseLocked(p.text, err);
    return;
  }
  s.bytes += p.text.size();
  s.lines += countLines(p.text);
  unsent_ += p.text.size();
  if (meter_) meter_->LogSpooled(p.text.size());
  enforceLimitLocked();
}

void LogBuffer::flushLocked(base::MutexLock& lock) {
  const uint64_t target = added_;
  if (handled_ >= target) return;
  flush_to_ = std::max(flush_to_, target);
  work_.notify_all();
  while (handled_ < target) done_.wait(lock);
}

void LogBuffer::Flush() {
  base::MutexLock lock(mu_);
  flushLocked(lock);
}

std::string LogBuffer::pathOf(uint64_t seq) const {
  return sys::JoinPath(dir_, base::Format("%08d.log", seq));
}

base::Error LogBuffer::startSegmentLocked() {
  tail_.Reset();
  uint64_t seq = next_seq_++;
  std::string path = pathOf(seq);
  // The spool is ours alone: a name that exists already is refused, not followed.
  auto fd = sys::CreateExclusive(path, 0600, sys::Append::yes);
  if (!fd) return fd.error();
  Segment s = pending_;
  s.seq = seq;
  s.bytes = 0;
  s.lines = 0;
  pending_ = Segment{};
  if (segs_.empty()) head_ = 0;
  segs_.push_back(std::move(s));
  tail_ = std::move(fd).value();
  tail_broken_ = false;
  return base::Error();
}

void LogBuffer::loseLocked(std::string_view text, const base::Error& why) {
  pending_.lost_lines += countLines(text);
  pending_.lost_bytes += text.size();
  // Counts add up over several failures, while the reason is that of the latest.
  pending_.lost_reason = why.Message();
}

void LogBuffer::Add(std::string_view text) {
  if (text.empty()) return;
  base::MutexLock lock(mu_);
  // Waits while the writer is behind by the whole memory bound (and the
  // writer knows it: the batch it holds counts too).
  while (!discarded_ && !mem_.empty() && mem_.size() + writing_ + text.size() > limits_.memory) {
    work_.notify_all();
    done_.wait(lock);
  }
  if (discarded_) return;
  if (mem_.empty()) mem_since_ = std::chrono::steady_clock::now();
  const size_t before = mem_.size();
  mem_.append(text);
  added_ += text.size();
  if (before < limits_.batch && mem_.size() >= limits_.batch)
    work_.notify_all();
  else if (before == 0)
    work_.notify_all();  // starts the linger
}

void LogBuffer::enforceLimitLocked() {
  // segs_[0] may be on its way to the server and segs_.back() is being
  // written; the ones between go, oldest first.
  while (unsent_ > limits_.limit && segs_.size() > 2) {
    Segment victim = segs_[1];
    segs_.erase(segs_.begin() + 1);
    (void)sys::RemoveFile(pathOf(victim.seq));
    unsent_ -= victim.bytes;
    Segment& next = segs_[1];
    next.dropped_lines += victim.lines + victim.dropped_lines;
    next.dropped_bytes += victim.bytes + victim.dropped_bytes;
    next.lost_lines += victim.lost_lines;
    next.lost_bytes += victim.lost_bytes;
    if (next.lost_reason.empty()) next.lost_reason = victim.lost_reason;
  }
}

void LogBuffer::popFrontLocked() {
  Segment& f = segs_.front();
  if (front_seq_ == f.seq) front_.Reset();
  finished_.push_back(pathOf(f.seq));
  segs_.pop_front();
  head_ = 0;
}

void LogBuffer::removeFinishedSegments() {
  // No one opens these again: they left segs_, and sequence numbers are
  // never reused. A killed runner that leaves one behind has it removed
  // by Reopen() as acknowledged whole.
  for (const std::string& path : finished_) (void)sys::RemoveFile(path);
  finished_.clear();
}

std::string LogBuffer::noticeLocked(const Segment& s) const {
  std::string out;
  if (s.dropped_bytes > 0) {
    out += logLine(base::Format(
        "[runner: %d lines (%d bytes) of this log were dropped here: the server could not be reached and the "
        "unsent log reached the runner's spool limit of %d MiB]",
        s.dropped_lines, s.dropped_bytes, limits_.limit >> 20));
  }
  if (s.lost_bytes > 0 || s.lost_lines > 0) {
    out +=
        logLine(base::Format("[runner: %d lines (%d bytes) of this log were lost here: writing them to the "
                             "runner's log spool failed: %s]",
                             s.lost_lines, s.lost_bytes, s.lost_reason));
  }
  return out;
}

LogChunk LogBuffer::Take() {
  base::MutexLock reading(reader_mu_);
  base::MutexLock lock(mu_);
  writeMemoryWhenShortLocked(lock);
  LogChunk chunk;
  for (;;) {
    ReadPlan plan = planChunkLocked();
    if (!plan.read) {
      chunk = std::move(plan.chunk);
      break;
    }
    lock.unlock();  // Add() and the writer go on while the file is read
    base::Result<std::string> data = readFront(plan);
    lock.lock();
    if (commitChunkLocked(plan, std::move(data))) {
      chunk = std::move(plan.chunk);
      break;
    }
  }
  lock.unlock();
  removeFinishedSegments();
  return chunk;
}

void LogBuffer::writeMemoryWhenShortLocked(base::MutexLock& lock) {
  // A chunk's worth is read from the files as they are; less than that,
  // and what waits in memory is written first, to go with it.
  const bool short_of_chunk =
      segs_.empty() || (segs_.size() == 1 && segs_.front().bytes - head_ < limits_.chunk);
  if (short_of_chunk) flushLocked(lock);
}

LogBuffer::ReadPlan LogBuffer::planChunkLocked() {
  while (segs_.size() > 1 && head_ == segs_.front().bytes &&
         (head_ > 0 ||
          !hasNotice(segs_.front().dropped_bytes, segs_.front().lost_bytes, segs_.front().lost_lines))) {
    popFrontLocked();
  }
  ReadPlan plan;
  LogChunk& c = plan.chunk;
  if (segs_.empty()) {
    if (hasNotice(0, pending_.lost_bytes, pending_.lost_lines)) {
      c.text = noticeLocked(pending_);
      c.notice = true;
    }
    return plan;
  }
  const Segment& f = segs_.front();
  if (head_ == 0 && hasNotice(f.dropped_bytes, f.lost_bytes, f.lost_lines)) {
    c.text = noticeLocked(f);
    c.notice = true;
  }
  c.seq = f.seq;
  c.offset = head_;
  if (head_ == f.bytes) {
    if (!c.notice && hasNotice(0, pending_.lost_bytes, pending_.lost_lines)) {
      c.text = noticeLocked(pending_);
      c.notice = true;
      c.seq = 0;
    }
    return plan;
  }
  plan.read = true;
  plan.left = f.bytes - head_;
  plan.path = pathOf(f.seq);
  return plan;
}

base::Result<std::string> LogBuffer::readFront(const ReadPlan& plan) {
  if (read_hook_) read_hook_();
  if (front_seq_ != plan.chunk.seq || !front_.valid()) {
    auto fd = sys::OpenNoFollow(plan.path, sys::Access::read);
    front_ = fd ? std::move(fd).value() : sys::UniqueFd();
    front_seq_ = plan.chunk.seq;
    if (!fd) return fd.error();
  }
  return readLines(front_.get(), plan.chunk.offset, plan.left, limits_.chunk, plan.path);
}

bool LogBuffer::commitChunkLocked(ReadPlan& plan, base::Result<std::string> data) {
  // The front segment and head_ are as planned: only the consumer, which
  // holds reader_mu_ throughout, moves them; the writer only appends past
  // the bytes planned, and drops segments behind the front only.
  Segment& now = segs_.front();
  const uint64_t left = plan.left;
  if (!data || data->empty()) {
    // The rest of this segment cannot be read back: report it as lost
    // where it was and go on with the next one.
    base::Error why = data ? sys::OsError("read", plan.path, EIO) : data.error();
    Segment lost = now;  // with the notice it may not have given yet
    if (head_ > 0) lost.dropped_bytes = lost.dropped_lines = lost.lost_bytes = lost.lost_lines = 0;
    lost.lost_bytes += left;
    lost.lost_lines += head_ == 0 ? now.lines : 0;  // unknown for a part of a segment
    lost.lost_reason = why.Message();
    unsent_ -= left;
    head_ += left;  // the writer may have added more since
    now.dropped_bytes = now.dropped_lines = now.lost_bytes = now.lost_lines = 0;
    if (segs_.size() == 1) tail_broken_ = true;
    if (segs_.size() > 1) popFrontLocked();
    Segment& into = head_ == 0 ? segs_.front() : pending_;  // the next segment, or the next one made
    into.dropped_bytes += lost.dropped_bytes;
    into.dropped_lines += lost.dropped_lines;
    into.lost_bytes += lost.lost_bytes;
    into.lost_lines += lost.lost_lines;
    into.lost_reason = lost.lost_reason;
    return false;
  }
  LogChunk& c = plan.chunk;
  c.bytes = data->size();
  c.text += *data;
  c.behind = unsent_ + (added_ - handled_) > c.bytes;
  return true;
}

void LogBuffer::Ack(const LogChunk& c) {
  base::MutexLock reading(reader_mu_);
  acknowledge(c);
  removeFinishedSegments();
}

void LogBuffer::acknowledge(const LogChunk& c) {
  base::MutexLock lock(mu_);
  if (discarded_) return;
  if (c.seq == 0) {
    if (c.notice) pending_.lost_bytes = pending_.lost_lines = 0;
    return;
  }
  if (segs_.empty() || segs_.front().seq != c.seq || head_ != c.offset) return;
  Segment& f = segs_.front();
  if (c.notice) f.dropped_bytes = f.dropped_lines = f.lost_bytes = f.lost_lines = 0;
  head_ += c.bytes;
  unsent_ -= c.bytes;
  if (meter_) meter_->LogSent(c.bytes);
  if (head_ == f.bytes && segs_.size() > 1) popFrontLocked();
  if (c.bytes > 0) saveAckedLocked();
}

void LogBuffer::saveAckedLocked() {
  if (segs_.empty()) return;
  const std::string path = sys::JoinPath(dir_, kAckedName);
  if (!acked_.valid()) {
    auto fd = sys::OpenNoFollow(path, sys::Access::read_write);
    if (!fd && sys::IsNotExist(fd.error())) fd = sys::CreateExclusive(path, 0600);
    if (!fd) return;  // the position stays unknown: a restart sends these lines again
    acked_ = std::move(fd).value();
  }
  // One write of a whole record at the start of the file, into the page
  // cache: a killed runner leaves it complete. The segments themselves are
  // not synced either, so a sync here would buy nothing they keep.
  const std::string record = EncodePosition({segs_.front().seq, head_});
  if (!sys::Rewind(acked_.get(), path).ok() || !sys::WriteAll(acked_.get(), record, path).ok())
    acked_.Reset();
}

bool LogBuffer::Drained() const {
  base::MutexLock lock(mu_);
  if (unsent_ > 0 || added_ > handled_ || hasNotice(0, pending_.lost_bytes, pending_.lost_lines))
    return false;
  return std::none_of(segs_.begin(), segs_.end(), [](const Segment& s) {
    return hasNotice(s.dropped_bytes, s.lost_bytes, s.lost_lines);
  });
}

uint64_t LogBuffer::Unsent() const {
  base::MutexLock lock(mu_);
  return unsent_ + (added_ - handled_);
}

void LogBuffer::SetReadHook(std::function<void()> hook) {
  base::MutexLock reading(reader_mu_);
  read_hook_ = std::move(hook);
}

void LogBuffer::Discard() {
  base::MutexLock reading(reader_mu_);
  base::MutexLock lock(mu_);
  discarded_ = true;
  work_.notify_all();
  while (writing_ > 0) done_.wait(lock);  // the writer lets go of the last segment
  mem_.clear();
  handled_ = added_;
  done_.notify_all();
  tail_.Reset();
  front_.Reset();
  acked_.Reset();
  (void)sys::RemoveFile(sys::JoinPath(dir_, kAckedName));
  for (const Segment& s : segs_) (void)sys::RemoveFile(pathOf(s.seq));
  segs_.clear();
  head_ = unsent_ = 0;
  pending_ = Segment{};
}

}  // namespace vantrel::spool
