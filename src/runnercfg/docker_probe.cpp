#include "runnercfg/docker_probe.h"

namespace vantrel::runnercfg {

ProbeCache::ProbeCache(const runner::docker::Client& docker, base::DeadlineClock::duration max_age,
                       std::function<base::DeadlineClock::time_point()> now)
    : docker_(docker), max_age_(max_age), now_(std::move(now)) {
  if (!now_) now_ = [] { return base::DeadlineClock::now(); };
}

std::string ProbeCache::Get(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  const base::DeadlineClock::time_point now = now_();
  if (have_ && now - at_ < max_age_) return result_;
  result_ = docker_.Ping(ctx);
  // Aged from the end of the probe: a slow probe (up to its 3-second
  // limit) is not repeated by the very next caller.
  at_ = now_();
  have_ = true;
  return result_;
}

}  // namespace vantrel::runnercfg
