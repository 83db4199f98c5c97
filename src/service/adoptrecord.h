#pragma once

// What a job leaves in its spool directory so that the next start of the
// runner can take it up again while its container still runs
// (adopt.h): written when the job starts and when its container is about
// to start, read at the next start.
//
//   adopt.json (0600)  the job's plan: what the steps after the container
//                      and the final report need (artifact and cache paths,
//                      the time limit with its real start, the settings at
//                      start that matter after the container), the tracker
//                      entry, the names of the variables whose values are
//                      secrets to mask, and once started the container,
//                      network and services. No secret: no variable value,
//                      no clone address, no script.
//   mask    (0600)     only when the job has secrets to mask that none of
//                      its variables carries (those are read back from the
//                      container's own record on the daemon): those values.
//                      Removed once the container's output is all taken.
//   logpos  (0600)     where the log the server accepted ends (resume.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "runner/outputmarks.h"
#include "runner/remote.h"
#include "runner/runner.h"
#include "runnercfg/tracker.h"
#include "service/joblife.h"

namespace vantrel::service {

struct AdoptionRecord {
  int64_t job_id = 0;
  int64_t record_id = 0;  // the job record's ID, which names the job's Docker objects
  int64_t repo_id = 0;
  int64_t pipeline_id = 0;
  std::string name, image, project, url;  // the tracker's entry
  std::vector<std::string> artifact_paths;
  std::vector<std::string> cache_paths;
  std::string cache_key;
  int64_t services = 0;  // how many services the job has
  JobLimit limit;
  int64_t started_unix_ns = 0;  // the job's start on the wall clock, where its time limit began
  bool do_not_interrupt = false;
  bool cleanup_work = true;        // the settings at start
  bool cache_directories = false;  // the settings at start
  std::vector<std::string> mask_variables;
  std::optional<runner::StartedContainer> container;
};

// The record of the job in `payload` starting now with `limit` under the
// settings `at_start`. Its mask_variables are the variables whose values
// are among the payload's secrets; `rest` receives the secrets none of
// them carries.
AdoptionRecord makeAdoptionRecord(const runner::RemotePayload& payload, const JobLimit& limit,
                                  const runnercfg::Settings& at_start, std::vector<std::string>& rest);

// The payload, as far as the steps after an adopted job's container read
// it (runner::AdoptedJob), with `mask` as its secrets.
runner::RemotePayload payloadOf(const AdoptionRecord& r, std::vector<std::string> mask);

// The tracker entry of the job.
runnercfg::JobInfo jobInfoOf(const AdoptionRecord& r);

// Replaces adopt.json in `dir` whole. Reading fails with the file system's
// error, or "adoption record <path>: <why>" for content that is not one.
base::Error writeAdoptionRecord(const std::string& dir, const AdoptionRecord& r);
base::Result<AdoptionRecord> readAdoptionRecord(const std::string& dir);

// The mask file: written only when `values` is not empty; removing it is
// idempotent. Reading a missing file gives no values.
base::Error writeMaskRest(const std::string& dir, const std::vector<std::string>& values);
base::Result<std::vector<std::string>> readMaskRest(const std::string& dir);
void removeMaskRest(const std::string& dir);

}  // namespace vantrel::service
