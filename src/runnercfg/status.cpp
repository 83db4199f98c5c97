#include "runnercfg/status.h"

namespace vantrel::runnercfg {

nlohmann::ordered_json ToJSON(const Status& s) {
  nlohmann::ordered_json docker = nlohmann::ordered_json::object();
  docker["reachable"] = s.Docker.Reachable;
  if (!s.Docker.Error.empty()) docker["error"] = s.Docker.Error;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = s.Kind;
  out["name"] = s.Name;
  out["version"] = s.Version;
  out["server_url"] = s.ServerURL;
  out["online"] = s.Online;
  out["last_contact"] = s.LastContact.FormatRFC3339Nano();
  out["server_paused"] = s.ServerPause;
  out["docker"] = docker;
  return out;
}

}  // namespace vantrel::runnercfg
