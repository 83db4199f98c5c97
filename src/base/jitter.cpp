#include "base/jitter.h"

#include <algorithm>

#include "base/crypto.h"

namespace vantrel::base {

uint64_t RandomSeed() {
  unsigned char bytes[8];
  if (!RandomBytes(bytes, sizeof bytes).ok()) {
    return static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  }
  uint64_t seed = 0;
  for (unsigned char b : bytes) seed = seed << 8 | b;
  return seed;
}

Clock::duration Jitter::Between(Clock::duration lo, Clock::duration hi) {
  if (hi <= lo) return lo;
  std::uniform_int_distribution<Clock::rep> pick(lo.count(), hi.count());
  return Clock::duration(pick(rng_));
}

Clock::duration RetryWait::Next() {
  base_ = base_ == Clock::duration::zero() ? first_ : std::min<Clock::duration>(base_ * 2, cap_);
  return jitter_.Between(base_ / 5, std::min<Clock::duration>(base_ * 9 / 5, cap_));
}

}  // namespace vantrel::base
