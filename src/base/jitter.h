#pragma once

// Spread waits: runners (and the slots of one runner) that failed at the
// same moment, because the forge went away, must not come back at the same
// moment, or a forge restart meets every one of them in one burst.
//
// Not thread-safe: each loop holds its own, which also gives each its own
// random sequence.

#include <cstdint>
#include <random>

#include "base/context.h"

namespace vantrel::base {

// A seed from the system's random source (the clock's count when that
// source fails, which two processes started together may share).
uint64_t RandomSeed();

class Jitter {
 public:
  explicit Jitter(uint64_t seed = RandomSeed()) : rng_(seed) {}

  // Uniform in [lo, hi] (lo when hi < lo).
  DeadlineClock::duration Between(DeadlineClock::duration lo, DeadlineClock::duration hi);
  // Uniform in [0.2, 1.8] × mean: the mean stays `mean`, and one wave of
  // waits spreads over 1.6 × mean.
  DeadlineClock::duration Spread(DeadlineClock::duration mean) { return Between(mean / 5, mean * 9 / 5); }

 private:
  std::mt19937_64 rng_;
};

// Waits between attempts that keep failing: the n-th wait in a row is
// spread around first × 2^(n-1) as Jitter::Spread does, and never longer
// than `cap` (the base stops doubling at the cap, so a long outage waits
// between 0.2 × cap and cap). Reset after a success starts over at `first`.
class RetryWait {
 public:
  RetryWait(DeadlineClock::duration first, DeadlineClock::duration cap, uint64_t seed = RandomSeed())
      : first_(first), cap_(cap), jitter_(seed) {}

  DeadlineClock::duration Next();
  void Reset() { base_ = DeadlineClock::duration::zero(); }
  // The middle of the last wait's range before the cap; zero before the first.
  DeadlineClock::duration Base() const { return base_; }

 private:
  DeadlineClock::duration first_;
  DeadlineClock::duration cap_;
  DeadlineClock::duration base_{0};
  Jitter jitter_;
};

}  // namespace vantrel::base
