#include "runner/logsink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "base/time.h"

namespace vantrel::runner {

namespace {

constexpr std::string_view kSectionStart = "section_start:";
constexpr std::string_view kSectionEnd = "section_end:";
constexpr size_t kMinLine = 16;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

LogSink::LogSink(std::function<void(std::string_view)> out, const std::vector<std::string>& secrets,
                 SinkClock clock, size_t max_line)
    : out_(std::move(out)),
      masker_(secrets),
      clock_(std::move(clock)),
      max_line_(std::max(max_line, kMinLine)),
      // Room beyond the cut for the longest secret that may begin just
      // before it, so that every secret starting in the part handed on is
      // seen whole, and for the byte after the cut.
      cap_(max_line_ + std::max<size_t>(masker_.Longest(), 1)) {}

size_t LogSink::Write(std::string_view bytes) {
  base::MutexLock lock(mu_);
  const size_t n = bytes.size();
  // The lines one piece completes are finished at the same moment: the
  // clock is read once for all of them.
  in_write_ = true;
  write_wall_.reset();
  while (!bytes.empty()) {
    const void* hit = std::memchr(bytes.data(), '\n', bytes.size());
    if (hit == nullptr) {
      appendLocked(bytes);
      break;
    }
    const auto nl = static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
    std::string_view line = bytes.substr(0, nl);
    // A whole line within this piece is handed on from the piece itself;
    // only a line that spans pieces is gathered in partial_.
    if (!partial_.empty() || line.size() > cap_) {
      appendLocked(line);
      line = partial_;
    }
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    emitLocked(line, hidden_);
    partial_.clear();
    hidden_ = 0;
    bytes.remove_prefix(nl + 1);
  }
  in_write_ = false;
  return n;
}

void LogSink::appendLocked(std::string_view piece) {
  while (!piece.empty()) {
    if (partial_.size() >= cap_) cutLocked();
    const size_t take = std::min(piece.size(), cap_ - partial_.size());
    partial_.append(piece.substr(0, take));
    piece.remove_prefix(take);
  }
}

void LogSink::flush() {
  base::MutexLock lock(mu_);
  if (!base::IsBlank(partial_)) emitLocked(partial_, hidden_);
  partial_.clear();
  hidden_ = 0;
}

void LogSink::emit(std::string_view line) {
  base::MutexLock lock(mu_);
  emitLocked(line, 0);
}

void LogSink::closeSection() {
  base::MutexLock lock(mu_);
  if (current_.empty()) return;
  std::string_view rest = std::string_view(current_).substr(kSectionStart.size());
  std::string name(rest.substr(0, rest.find(':')));
  if (name.empty()) name = "prepare";
  emitLocked(std::string(kSectionEnd) + name + ":done", 0);
}

void LogSink::emitLocked(std::string_view line, size_t hidden) {
  masker_.FindInto(line, spans_);
  if (hidden > 0) {
    spans_.push_back({0, std::min(hidden, line.size())});
    spans_ = ci::MergeSpans(std::move(spans_));
  }
  if (spans_.empty()) return finishLocked(line);
  ci::ReplaceSpansInto(line, spans_, masked_);
  finishLocked(masked_);
}

// Hands on the first part of an overlong unterminated line. Secrets that
// begin before the cut are all whole in partial_ (it holds cap_ bytes); one
// that runs past the cut is masked up to it here, and its rest is masked at
// the start of the next line through hidden_.
void LogSink::cutLocked() {
  size_t cut = max_line_;
  for (int i = 0; i < 3 && isContinuationByte(partial_[cut]); ++i) --cut;

  std::vector<ci::Span> spans = masker_.Find(partial_);
  if (hidden_ > 0) {
    spans.push_back({0, std::min(hidden_, partial_.size())});
    spans = ci::MergeSpans(std::move(spans));
  }
  std::vector<ci::Span> head;
  size_t carry = 0;
  for (const ci::Span& s : spans) {
    if (s.begin >= cut) break;
    head.push_back({s.begin, std::min(s.end, cut)});
    if (s.end > cut) carry = s.end - cut;
  }
  ci::ReplaceSpansInto(std::string_view(partial_).substr(0, cut), head, masked_);
  finishLocked(masked_);
  partial_.erase(0, cut);
  hidden_ = carry;
}

void LogSink::finishLocked(std::string_view line) {
  finished_.assign(stampLocked());
  finished_ += '\t';
  finished_ += line;
  if (line.starts_with(kSectionEnd) && !current_.empty()) {
    const int64_t secs = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(clock_.mono() - opened_).count());
    finished_ += base::Format("\t%02d:%02d", secs / 60, secs % 60);
    current_.clear();
  }
  if (line.starts_with(kSectionStart)) {
    current_ = line;
    opened_ = clock_.mono();
  }
  finished_ += '\n';
  out_(finished_);
}

std::string_view LogSink::stampLocked() {
  std::chrono::system_clock::time_point wall;
  if (in_write_) {
    if (!write_wall_) write_wall_ = clock_.wall();
    wall = *write_wall_;
  } else {
    wall = clock_.wall();
  }
  const int64_t second = std::chrono::floor<std::chrono::seconds>(wall.time_since_epoch()).count();
  if (stamp_.empty() || second != stamp_second_) {
    stamp_ = base::Time::FromSystem(wall).FormatRFC3339Fixed(0);
    stamp_second_ = second;
  }
  return stamp_;
}

}  // namespace vantrel::runner
