#pragma once

// The Docker reachability probe behind the console's status: pages and the
// local API ask on every request (the overview's live refresh every few
// seconds), but the docker client is started at most once per maximum age
// (runner::docker::Client::Ping).
//
// Thread-safe: callers may share one ProbeCache. A caller that finds the
// result too old probes while holding the cache's lock, so concurrent
// callers wait for that one probe instead of starting their own; the probe
// must therefore not take a lock that a caller of Get might hold after
// this one.

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/mutex.h"
#include "runner/docker/client.h"

namespace vantrel::runnercfg {

// How old a probe result may be when it is handed out.
inline constexpr std::chrono::seconds kProbeMaxAge{2};

class ProbeCache {
 public:
  // Probes with `docker`, which must outlive the cache. `now` supplies the
  // steady time; base::DeadlineClock::now by default.
  explicit ProbeCache(const runner::docker::Client& docker,
                      base::DeadlineClock::duration max_age = kProbeMaxAge,
                      std::function<base::DeadlineClock::time_point()> now = nullptr);

  // The last result when it is younger than the maximum age, else the
  // result of probing now under `ctx` (which is then kept): empty when
  // Docker answered, else the client's message.
  std::string Get(const base::Context& ctx);

 private:
  const runner::docker::Client& docker_;
  const base::DeadlineClock::duration max_age_;
  std::function<base::DeadlineClock::time_point()> now_;
  base::Mutex mu_;
  bool have_ GUARDED_BY(mu_) = false;
  base::DeadlineClock::time_point at_ GUARDED_BY(mu_);  // when result_ was probed
  std::string result_ GUARDED_BY(mu_);
};

}  // namespace vantrel::runnercfg
