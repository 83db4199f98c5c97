/*
 * Seeds the generator behind retry waits and draws each wait from a range around a doubling base.
 */
#include "base/jitter.h"

#include <algorithm>

namespace vantrel::base {

uint64_t RandomSeed() {
  // std::random_device reads the system's source (getrandom, rand_s) and
  // throws when it cannot.
  try {
    std::random_device source;
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(source()) << 32 | source();
  } catch (...) {
    return static_cast<uint64_t>(DeadlineClock::now().time_since_epoch().count());
  }
}

DeadlineClock::duration Jitter::Between(DeadlineClock::duration lo, DeadlineClock::duration hi) {
  if (hi <= lo) return lo;
  std::uniform_int_distribution<DeadlineClock::rep> pick(lo.count(), hi.count());
  return DeadlineClock::duration(pick(rng_));
}

// With a first wait of 1 s and a cap of 10 s the bases run 1, 2, 4, 8, 10, and the fifth wait
// falls in 2 to 10 s.
DeadlineClock::duration RetryWait::Next() {
  base_ =
      base_ == DeadlineClock::duration::zero() ? first_ : std::min<DeadlineClock::duration>(base_ * 2, cap_);
  return jitter_.Between(base_ / 5, std::min<DeadlineClock::duration>(base_ * 9 / 5, cap_));
}

}  // namespace vantrel::base
