/*
 * Turns a status snapshot into JSON whose keys come out in the order they are assigned, since
 * ordered_json keeps insertion order. Docker's error key is the one conditional entry; the others
 * are written even when their values are empty or zero.
 */
#include "runnercfg/status.h"

namespace vantrel::runnercfg {

nlohmann::ordered_json ToJSON(const Status& s) {
  nlohmann::ordered_json docker = nlohmann::ordered_json::object();
  docker["reachable"] = s.Docker.Reachable;
  if (!s.Docker.Error.empty()) docker["error"] = s.Docker.Error;
  docker["client"] = s.Docker.Client;
  docker["limits_not_enforced"] = s.Docker.LimitsNotEnforced;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = s.Kind;
  out["name"] = s.Name;
  out["version"] = s.Version;
  out["server_url"] = s.ServerURL;
  out["online"] = s.Online;
  out["last_contact"] = s.LastContact.FormatRFC3339Nano();
  out["server_paused"] = s.ServerPause;
  out["docker"] = docker;
  out["stale_work"] = {{"count", s.Stale.Count}, {"bytes", s.Stale.Bytes}};
  return out;
}

}  // namespace vantrel::runnercfg
