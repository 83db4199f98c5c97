#pragma once

// The runner's state as the console shows it and the local API writes it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/time.h"

namespace vantrel::runnercfg {

struct DockerStatus {
  bool Reachable = false;
  std::string Error;              // the client's message when not reachable
  std::string Client = "docker";  // the client's flavour: "docker" or "podman"
  // Job limit settings ("cpus", "memory_mb", "pids_limit") the daemon
  // accepts and ignores (rootless Podman without the cgroup controllers).
  std::vector<std::string> LimitsNotEnforced;
};

// Workspaces the clean-up could not remove ("<job>.stale-<ns>" under
// work/): files a job's container made that the runner's user may not
// remove. They take disk space until a later try (StaleTrees in
// runnercfg/stale.h) or the operator removes them.
struct StaleWork {
  int64_t Count = 0;
  int64_t Bytes = 0;  // apparent size of the files in them when they were moved aside, as far as readable
};

struct Status {
  std::string Kind = "standalone";
  std::string Name;
  std::string Version;
  std::string ServerURL;
  bool Online = false;
  base::Time LastContact;  // last successful heartbeat; zero before the first
  bool ServerPause = false;
  DockerStatus Docker;
  StaleWork Stale;
};

// {"kind", "name", "version", "server_url", "online", "last_contact",
// "server_paused", "docker": {"reachable", "error" (left out when empty)},
// "stale_work": {"count", "bytes"}}.
nlohmann::ordered_json ToJSON(const Status& s);

}  // namespace vantrel::runnercfg
