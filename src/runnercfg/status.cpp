/*
 * Writes a runner status as JSON and measures the stale workspaces on disk. The two functions meet
 * only in the status's Stale field: ToJSON copies the numbers it finds there and measures nothing.
 * Neither keeps state between calls.
 */
#include "runnercfg/status.h"

#include <filesystem>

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

StaleWork MeasureStaleWork(const std::string& work_dir) {
  namespace fs = std::filesystem;
  StaleWork out;
  // Directory errors land in ec instead of throwing: a missing work directory gives zeros, and a
  // failure midway keeps what was counted so far.
  std::error_code ec;
  fs::directory_iterator it(fs::path(work_dir) / "work", ec);
  for (auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".stale-") == std::string::npos) continue;
    ++out.Count;
    // A separate error code, so a workspace that cannot be walked ends only its own walk and still
    // counts as one.
    std::error_code walk_ec;
    fs::recursive_directory_iterator files(it->path(), fs::directory_options::skip_permission_denied,
                                           walk_ec);
    for (auto fend = fs::recursive_directory_iterator(); !walk_ec && files != fend;
         files.increment(walk_ec)) {
      std::error_code size_ec;
      // is_regular_file looks through links, so without the is_symlink test a link would add its
      // target's size.
      if (files->is_symlink(size_ec) || !files->is_regular_file(size_ec)) continue;
      auto size = files->file_size(size_ec);
      if (!size_ec) out.Bytes += static_cast<int64_t>(size);
    }
  }
  return out;
}

}  // namespace vantrel::runnercfg
