/*
 * Keeps in a job's spool directory what a later runner process needs to go on with the job, and
 * turns it back into a payload and a tracker entry. makeAdoptionRecord splits the secrets: those
 * equal to a variable's value are kept as that variable's name, and the rest go back to the caller
 * for writeMaskRest. After a restart the caller looks up the named values in the container, adds
 * what readMaskRest returns and gives the whole mask to payloadOf. Writer and reader must agree on
 * every key, as a missing one, except the container, fails the read.
 */
#include "service/adoptrecord.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "service/job.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::service {

namespace {

constexpr const char* kRecordName = "adopt.json";
constexpr const char* kMaskName = "mask";

using Json = nlohmann::json;

// Writes `text` to `name` in `dir` whole (a temporary file renamed over it),
// only the runner's user may read it.
base::Error writeWhole(const std::string& dir, const char* name, const std::string& text) {
  const std::string path = sys::JoinPath(dir, name);
  // Beside the target, because a rename replaces a file atomically only within one filesystem.
  const std::string tmp = path + ".tmp";
  (void)sys::RemoveFile(tmp);  // a leftover of a killed runner
  return sys::WriteFileAtomic(path, tmp, text, 0600);
}

Json encodeContainer(const runner::StartedContainer& c) {
  return {{"container", c.container}, {"image", c.image},           {"log_start", c.log_start},
          {"network", c.network},     {"network_id", c.network_id}, {"services", c.services}};
}

// Throws on a missing key or a wrong type, so it must be called inside a try block such as the one
// in readAdoptionRecord.
runner::StartedContainer decodeContainer(const Json& j) {
  runner::StartedContainer c;
  c.container = j.at("container").get<std::string>();
  c.image = j.at("image").get<std::string>();
  c.log_start = j.at("log_start").get<uint64_t>();
  c.network = j.at("network").get<std::string>();
  c.network_id = j.at("network_id").get<std::string>();
  c.services = j.at("services").get<std::vector<std::string>>();
  return c;
}

std::string envValue(const runner::RemotePayload& p, const std::string& name) {
  auto it = p.Env.find(name);
  // A missing variable and an empty one look the same to the caller.
  return it == p.Env.end() ? "" : it->second;
}

}  // namespace

// Leaves the container unset. A record stored in that state makes adoptionIn refuse the job, so it
// has to be written again with the container once that has started.
AdoptionRecord makeAdoptionRecord(const runner::RemotePayload& payload, const JobLimit& limit,
                                  const runnercfg::Settings& at_start, std::vector<std::string>& rest) {
  AdoptionRecord r;
  r.job_id = payload.JobID;
  r.record_id = payload.Job.ID;
  r.repo_id = payload.RepoID;
  r.pipeline_id = payload.PipelineID;
  r.name = payload.Job.Name;
  r.image = payload.Job.Image;
  r.project = envValue(payload, "CI_PROJECT_PATH");
  r.url = envValue(payload, "CI_JOB_URL");
  r.artifact_paths = payload.Job.ArtifactPaths;
  r.cache_paths = payload.Job.CachePaths;
  r.cache_key = payload.Job.CacheKey;
  // Only the number of services is kept; payloadOf makes that many default entries from it.
  r.services = static_cast<int64_t>(payload.Job.Services.size());
  r.limit = limit;
  // The time limit of an adopted job is counted from this stamp, so the record must be made when
  // the job starts and not rebuilt later.
  r.started_unix_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  r.do_not_interrupt = payload.Job.DoNotInterrupt;
  r.cleanup_work = at_start.CleanupWork;
  r.cache_directories = at_start.CacheDirectories;
  rest.clear();
  for (const std::string& secret : payload.Mask) {
    // An empty secret would equal every empty variable and put all their names on the list.
    if (secret.empty()) continue;
    bool carried = false;
    for (const auto& [name, value] : payload.Env) {
      // Only a whole value counts, and the loop goes on after a match. With secrets "s1" and "s2"
      // and variables A=s1, B=s1, C=x-s2, the names A and B are recorded, while "s2" goes to
      // `rest` because C merely contains it.
      if (value != secret) continue;
      carried = true;
      // Keeps a name from being listed twice when the mask holds the same secret more than once.
      if (std::find(r.mask_variables.begin(), r.mask_variables.end(), name) == r.mask_variables.end())
        r.mask_variables.push_back(name);
    }
    if (!carried) rest.push_back(secret);
  }
  return r;
}

// Restores only what the record holds; Env stays empty, since the variables' values were never
// stored and the container already has them.
runner::RemotePayload payloadOf(const AdoptionRecord& r, std::vector<std::string> mask) {
  runner::RemotePayload p;
  p.JobID = r.job_id;
  p.RepoID = r.repo_id;
  p.PipelineID = r.pipeline_id;
  p.Job.ID = r.record_id;
  p.Job.Name = r.name;
  p.Job.Image = r.image;
  p.Job.ArtifactPaths = r.artifact_paths;
  p.Job.CachePaths = r.cache_paths;
  p.Job.CacheKey = r.cache_key;
  // A negative count from a damaged record becomes 0; cast directly to size_t it would ask for an
  // enormous vector.
  p.Job.Services.resize(static_cast<size_t>(std::max<int64_t>(0, r.services)));
  p.Job.DoNotInterrupt = r.do_not_interrupt;
  p.Mask = std::move(mask);
  return p;
}

runnercfg::JobInfo jobInfoOf(const AdoptionRecord& r) {
  runnercfg::JobInfo info;
  info.ID = r.job_id;
  info.Name = r.name;
  info.Project = r.project;
  info.Pipeline = r.pipeline_id;
  info.Image = r.image;
  info.URL = r.url;
  return info;
}

base::Error writeAdoptionRecord(const std::string& dir, const AdoptionRecord& r) {
  Json j = {{"artifact_paths", r.artifact_paths},
            {"cache_directories", r.cache_directories},
            {"cache_key", r.cache_key},
            {"cache_paths", r.cache_paths},
            {"cleanup_work", r.cleanup_work},
            {"do_not_interrupt", r.do_not_interrupt},
            {"image", r.image},
            {"job_id", r.job_id},
            {"limit_seconds", r.limit.seconds},
            {"limit_source", r.limit.source},
            {"mask_variables", r.mask_variables},
            {"name", r.name},
            {"pipeline_id", r.pipeline_id},
            {"project", r.project},
            {"record_id", r.record_id},
            {"repo_id", r.repo_id},
            {"services", r.services},
            {"started_unix_ns", r.started_unix_ns},
            {"url", r.url}};
  // The key is left out rather than written as null, because the reader takes its absence to mean
  // that no container had started.
  if (r.container) j["container"] = encodeContainer(*r.container);
  // With the replace handler, bytes that are not valid UTF-8, in a job name for instance, come out
  // as the replacement character; the default handler would make dump throw.
  return writeWhole(dir, kRecordName, j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

base::Result<AdoptionRecord> readAdoptionRecord(const std::string& dir) {
  const std::string path = sys::JoinPath(dir, kRecordName);
  auto text = sys::ReadFile(path);
  if (!text) return text.error();
  // Malformed JSON, a missing key and a wrong type all throw a Json::exception, which becomes an
  // error result, so callers need not catch anything.
  try {
    Json j = Json::parse(*text);
    AdoptionRecord r;
    r.artifact_paths = j.at("artifact_paths").get<std::vector<std::string>>();
    r.cache_directories = j.at("cache_directories").get<bool>();
    r.cache_key = j.at("cache_key").get<std::string>();
    r.cache_paths = j.at("cache_paths").get<std::vector<std::string>>();
    r.cleanup_work = j.at("cleanup_work").get<bool>();
    r.do_not_interrupt = j.at("do_not_interrupt").get<bool>();
    r.image = j.at("image").get<std::string>();
    r.job_id = j.at("job_id").get<int64_t>();
    r.limit.seconds = j.at("limit_seconds").get<int64_t>();
    r.limit.source = j.at("limit_source").get<std::string>();
    r.mask_variables = j.at("mask_variables").get<std::vector<std::string>>();
    r.name = j.at("name").get<std::string>();
    r.pipeline_id = j.at("pipeline_id").get<int64_t>();
    r.project = j.at("project").get<std::string>();
    r.record_id = j.at("record_id").get<int64_t>();
    r.repo_id = j.at("repo_id").get<int64_t>();
    r.services = j.at("services").get<int64_t>();
    r.started_unix_ns = j.at("started_unix_ns").get<int64_t>();
    r.url = j.at("url").get<std::string>();
    if (auto c = j.find("container"); c != j.end()) r.container = decodeContainer(*c);
    // The count from the job and the list of containers must agree: 2 services with 1 service
    // container is an error. A negative count is compared as 0.
    if (r.container && r.container->services.size() != static_cast<size_t>(std::max<int64_t>(0, r.services)))
      return base::Errorf("adoption record %s: %d services, %d service containers", path, r.services,
                          r.container->services.size());
    return r;
  } catch (const Json::exception& e) {
    return base::Errorf("adoption record %s: %s", path, e.what());
  }
}

base::Error writeMaskRest(const std::string& dir, const std::vector<std::string>& values) {
  // No file is written when no secret is left over; readMaskRest gives an empty list for a missing
  // file, so the two match.
  if (values.empty()) return base::Error();
  return writeWhole(dir, kMaskName, Json(values).dump(-1, ' ', false, Json::error_handler_t::replace));
}

base::Result<std::vector<std::string>> readMaskRest(const std::string& dir) {
  const std::string path = sys::JoinPath(dir, kMaskName);
  auto text = sys::ReadFile(path);
  if (!text) {
    // Only a file that does not exist means no secrets. Other read errors are passed on, so that
    // adoptionIn refuses the job instead of following its log with an incomplete mask.
    if (sys::IsNotExist(text.error())) return std::vector<std::string>{};
    return text.error();
  }
  try {
    return Json::parse(*text).get<std::vector<std::string>>();
  } catch (const Json::exception& e) {
    return base::Errorf("mask %s: %s", path, e.what());
  }
}

// May be called whether or not a mask file was written, as the result of the removal is ignored.
void removeMaskRest(const std::string& dir) { (void)sys::RemoveFile(sys::JoinPath(dir, kMaskName)); }

}  // namespace vantrel::service
