/*
 * Draws random waits; RetryWait doubles its base on each call and picks the wait through
 * Jitter::Between.
 */
#include "base/jitter.h"

#include <algorithm>

namespace vantrel::base {

uint64_t RandomSeed() {
  // std::random_device reads the system's source (getrandom, rand_s) and
  // throws when it cannot.
  try {
    std::random_device source;
    return static_cast<uint64_t>(source()) << 32 | source();
  } catch (...) {
    return static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  }
}

Clock::duration Jitter::Between(Clock::duration lo, Clock::duration hi) {
  if (hi <= lo) return lo;
  std::uniform_int_distribution<Clock::rep> pick(lo.count(), hi.count());
  return Clock::duration(pick(rng_));
}

Clock::duration RetryWait::Next() {
  base_ = base_ == Clock::duration::zero() ? first_ : std::min<Clock::duration>(base_ * 2, cap_);
  // With first 1s and cap 10s the bases run 1, 2, 4, 8, 10. At base 8 the wait lies between 1.6s
  // and 10s, as 14.4s is cut to the cap.
  return jitter_.Between(base_ / 5, std::min<Clock::duration>(base_ * 9 / 5, cap_));
}

}  // namespace vantrel::base
