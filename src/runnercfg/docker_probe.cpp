#include "runnercfg/docker_probe.h"

namespace vantrel::runnercfg {

ProbeCache::ProbeCache(base::DeadlineClock::duration max_age,
                       std::function<base::DeadlineClock::time_point()> now)
    : maxAge_(max_age), now_(std::move(now)) {
  if (!now_) now_ = [] { return base::DeadlineClock::now(); };
}

std::string ProbeCache::Get(const Probe& probe) {
  base::MutexLock lock(mu_);
  const base::DeadlineClock::time_point now = now_();
  if (have_ && now - at_ < maxAge_) return result_;
  result_ = probe();
  // Aged from the end of the probe: a slow probe (up to its 3-second
  // limit) is not repeated by the very next caller.
  at_ = now_();
  have_ = true;
  return result_;
}

}  // namespace vantrel::runnercfg
