#pragma once

// A multi-pattern matcher (Aho-Corasick) for masking: one pass over a
// text finds every occurrence of every pattern, at a cost per byte that
// does not grow with the number of patterns. A job may carry thousands of
// secret values, and searching for each of them in turn made masking cost
// grow with their number.
//
// The automaton reads bytes through a class table (bytes that occur in no
// pattern share one class), so its rows stay short. The states nearest the
// start, where a scan of ordinary text spends nearly all of its time, get a
// full transition row each; deeper states, reached only while the text
// follows some pattern for several bytes, keep only their children and a
// failure link, so that memory stays bounded (about kDenseBytes for the
// rows plus a few words per pattern byte) however many patterns there are.
//
// Most text holds no pattern at all, and walking the automaton byte by
// byte (one dependent load per byte) is slow next to skipping. So a scan
// first samples the text: every pattern is at least m bytes long, so any
// occurrence holds the 4-byte gram at one of every m - 3 consecutive
// positions. The grams at the first m - 3 offsets (at most kMaxStride) of
// every pattern are kept in a bit filter; the scan tests the gram at every
// stride-th position, and only where the filter says a pattern may lie
// does the automaton read the text, from the earliest place such a
// pattern could start until none that started there can still be under
// way. A filter hit that is false costs a few bytes of automaton reading.
//
// Immutable after construction; safe to share between threads.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::ci {

class Automaton {
 public:
  // Memory given to full transition rows.
  static constexpr size_t kDenseBytes = 4 << 20;

  // `patterns` may hold duplicates; empty ones are ignored.
  explicit Automaton(const std::vector<std::string_view>& patterns);

  // Calls `found(end, length)` for each position `end` (one past the last
  // byte) at which a pattern ends, with the length of the longest pattern
  // ending there, in increasing order of `end`. Shorter patterns ending at
  // the same place lie inside that one and are not reported.
  template <typename Found>
  void Scan(std::string_view text, Found&& found) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const Walk w{classes_, delta_.data(), longest_.data(), width_, dense_, this};
    uint32_t s = 0;
    size_t i = 0;  // next byte the automaton reads
    if (stride_ == 0) {
      while (i < n) w.feed(p, i, s, found);
      return;
    }
    // Only the stretches around a sample that may belong to a pattern are
    // read by the automaton; see the class comment.
    const uint32_t* depth = depth_.data();
    for (size_t j = 0; j + kGram <= n; j += stride_) {
      if (!maybe(p + j)) continue;
      const size_t start = j >= stride_ - 1 ? j - (stride_ - 1) : 0;
      if (start > i) {
        i = start;
        s = 0;
      }
      // Read on until no pattern that began at or before j is still
      // under way: the state's depth is the longest one that may be.
      while (i < n) {
        w.feed(p, i, s, found);
        if (i > j && depth[s] < i - j) break;
      }
    }
  }

  bool Empty() const { return states_ <= 1; }

 private:
  static constexpr size_t kGram = 4;
  static constexpr size_t kMaxStride = 8;

  // The automaton's tables in locals, so that the scan loop keeps them in
  // registers while it calls out.
  struct Walk {
    const uint8_t* classes;
    const uint32_t* delta;
    const uint32_t* longest;
    uint32_t width;
    uint32_t dense;
    const Automaton* self;

    // Reads byte i, moves on, and reports a pattern ending there.
    template <typename Found>
    void feed(const unsigned char* p, size_t& i, uint32_t& s, Found& found) const {
      const uint32_t c = classes[p[i++]];
      s = s < dense ? delta[s * width + c] : self->sparseStep(s, c);
      if (longest[s] != 0) found(i, static_cast<size_t>(longest[s]));
    }
  };

  // False when no pattern holds the gram at `at` at an offset the filter
  // keeps: a bit filter first, then the exact set of grams.
  bool maybe(const unsigned char* at) const {
    uint32_t gram;
    std::memcpy(&gram, at, sizeof gram);
    const uint32_t h = (gram * 2654435761u) >> shift_;
    if (((filter_[h >> 6] >> (h & 63)) & 1) == 0) return false;
    return hasGram(gram);
  }
  bool hasGram(uint32_t gram) const;
  size_t gramSlot(uint32_t gram) const {
    return static_cast<size_t>((gram * 0x9E3779B97F4A7C15ULL) >> gram_shift_);
  }
  void buildFilter(const std::vector<std::string_view>& patterns);

  // The transition from a state without a full row.
  uint32_t sparseStep(uint32_t s, uint32_t c) const;
  // The child of `s` reached by class `c`, or 0 when it has none.
  uint32_t child(uint32_t s, uint32_t c) const;

  uint8_t classes_[256] = {};
  uint32_t width_ = 1;                 // number of classes
  uint32_t states_ = 1;                // state 0 is the start; states are numbered breadth first
  uint32_t dense_ = 1;                 // states below this have a full row in delta_
  std::vector<uint32_t> delta_;        // dense_ rows of width_ next states
  std::vector<uint32_t> longest_;      // per state: longest pattern ending in it, 0 when none
  std::vector<uint32_t> fail_;         // per state: longest proper suffix that is a state
  std::vector<uint32_t> first_child_;  // per state: children are consecutive in breadth-first order
  std::vector<uint32_t> children_;     // per state: how many
  std::vector<uint8_t> edge_;          // per state: the class on the edge from its parent
  std::vector<uint32_t> depth_;        // per state: length of the text it stands for
  size_t stride_ = 0;                  // sampling step; 0: no filter, read every byte
  uint32_t shift_ = 32;                // gram hash: 32 - log2(filter bits)
  std::vector<uint64_t> filter_;       // grams of the patterns, by hash
  uint32_t gram_shift_ = 64;           // slot of a gram: 64 - log2(slots)
  std::vector<uint64_t> grams_;        // the same, exactly: open addressing, 0 empty, else gram | 1 << 32
};

}  // namespace vantrel::ci
