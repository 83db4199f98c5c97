#pragma once

// The runner's state as the console shows it and the local API writes it.

#include <string>

#include <nlohmann/json.hpp>

#include "base/time.h"

namespace vantrel::runnercfg {

struct DockerStatus {
  bool Reachable = false;
  std::string Error;  // the client's message when not reachable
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
};

// {"kind", "name", "version", "server_url", "online", "last_contact",
// "server_paused", "docker": {"reachable", "error" (left out when empty)}}.
nlohmann::ordered_json ToJSON(const Status& s);

}  // namespace vantrel::runnercfg
