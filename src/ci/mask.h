#pragma once

// Secret masking of job log text: every occurrence of a job's secret
// values is replaced by "[MASKED]".
//
// Which values are masked:
// - a value of at least kMinSecretLength bytes that holds more than blanks;
//   shorter values are never masked (they would hide ordinary words and
//   digits all over a log);
// - for a value with line breaks, also each of its lines on its own (a
//   trailing carriage return dropped), under the same length rule, since
//   the job log is masked one line at a time and a multi-line value such as
//   a key file would otherwise pass in the clear.
//
// How: every occurrence of every value is found in the original text in
// one pass (ci/automaton.h, so the cost does not grow with the number of
// values), occurrences that overlap are joined, and each joined run
// becomes one "[MASKED]". A value that is part of a longer one therefore never leaves
// the rest of the longer one in the clear, whatever the order of the values,
// and neither do two values where the end of one is the start of the other.
// Runs that merely touch stay apart ("[MASKED][MASKED]").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ci/automaton.h"

namespace vantrel::ci {

inline constexpr std::string_view kMasked = "[MASKED]";
inline constexpr size_t kMinSecretLength = 8;

// The bytes [begin, end) of a text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Sorts `spans` and joins the ones that overlap (share at least one byte).
// Empty spans are dropped. The result is ordered and free of overlaps.
std::vector<Span> MergeSpans(std::vector<Span> spans);

// The text with each span replaced by "[MASKED]". `spans` must be ordered,
// free of overlaps and inside the text (as Find and MergeSpans return them).
std::string ReplaceSpans(std::string_view text, const std::vector<Span>& spans);
// The same, written into `out` (its old content replaced), so that a caller
// masking line after line reuses one buffer.
void ReplaceSpansInto(std::string_view text, const std::vector<Span>& spans, std::string& out);

// A prepared set of secret values, for masking many texts with the same
// secrets. Immutable after construction; safe to share between threads.
class Masker {
 public:
  explicit Masker(const std::vector<std::string>& secrets);

  // The runs of `text` that must be masked: ordered, free of overlaps.
  std::vector<Span> Find(std::string_view text) const;
  // The same, written into `spans` (its old content replaced), so that a
  // caller masking line after line reuses one vector.
  void FindInto(std::string_view text, std::vector<Span>& spans) const;
  // The text with its secrets masked.
  std::string Apply(std::string_view text) const { return ReplaceSpans(text, Find(text)); }

  // True when no value qualifies for masking.
  bool Empty() const { return longest_ == 0; }
  // The length of the longest value that is masked; 0 when Empty.
  size_t Longest() const { return longest_; }

 private:
  size_t longest_ = 0;
  Automaton automaton_;  // over the qualifying values
};

// `text` with every secret of `secrets` masked; the text unchanged when it
// is empty or there are no secrets.
std::string Mask(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace vantrel::ci
