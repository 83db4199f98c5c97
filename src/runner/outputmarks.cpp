/*
 * Keeps running totals of written and accepted log bytes, and a deque of marks ordered by log
 * position. A new mark takes the written total as its place, so a line's bytes must be counted
 * before its mark is set.
 */
#include "runner/outputmarks.h"

namespace vantrel::runner {

OutputMarks::OutputMarks(uint64_t acked, uint64_t logged, std::optional<OutputMark> start)
    : acked_(acked), logged_(logged) {
  if (start) marks_.push_back(*start);
}

void OutputMarks::OnSaved(SavedFunc saved) {
  base::MutexLock lock(mu_);
  saved_ = std::move(saved);
}

void OutputMarks::Logged(uint64_t bytes) {
  base::MutexLock lock(mu_);
  logged_ += bytes;
}

void OutputMarks::Mark(uint64_t out, uint64_t err) {
  base::MutexLock lock(mu_);
  OutputMark m{logged_, out, err};
  if (!marks_.empty() && marks_.back().log == m.log) {
    marks_.back() = m;  // nothing was logged since: the later place holds more
    return;
  }
  marks_.push_back(m);
  if (marks_.size() <= kMaxMarks) return;
  // Every second one goes; the first (the one to go on from) and the last
  // stay.
  std::deque<OutputMark> kept;
  // At 16385 marks the even indexes 0 to 16384 stay, which leaves 8193.
  for (size_t i = 0; i < marks_.size(); ++i) {
    if (i == 0 || i % 2 == 0 || i + 1 == marks_.size()) kept.push_back(marks_[i]);
  }
  marks_.swap(kept);
}

void OutputMarks::Acked(uint64_t bytes) {
  base::MutexLock lock(mu_);
  if (bytes == 0) return;
  // With marks at 100, 250 and 400, an accepted total of 300 drops 100 and keeps 250 in front.
  acked_ += bytes;
  while (marks_.size() > 1 && marks_[1].log <= acked_) marks_.pop_front();
  if (saved_) saved_(resumeLocked());
}

uint64_t OutputMarks::logged() const {
  base::MutexLock lock(mu_);
  return logged_;
}

LogResume OutputMarks::resume() const {
  base::MutexLock lock(mu_);
  return resumeLocked();
}

LogResume OutputMarks::resumeLocked() const {
  LogResume r{acked_, std::nullopt};
  // The front may still lie past the accepted end, say at 120 with 80 accepted; then no mark is
  // given.
  if (!marks_.empty() && marks_.front().log <= acked_) r.mark = marks_.front();
  return r;
}

}  // namespace vantrel::runner
