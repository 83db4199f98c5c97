#pragma once

// "Remote" names where a job comes from, the forge: this is a job's
// payload as the forge hands it out, and the job itself runs on this host.
//
// The job payload the server hands out in reply to a job request: the
// job's identity, where to fetch its sources, its script, variables,
// secrets and time limit, and the server's job record with its services.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace vantrel::runner {

// One service container of a job.
struct Service {
  std::string Name;                              // image reference
  std::string Alias;                             // host name on the job network; empty for none
  std::vector<std::string> Command;              // arguments for the image
  std::vector<std::string> Entrypoint;           // replacement entry point
  std::map<std::string, std::string> Variables;  // service environment
};

// The job record as the server keeps it. Time spans are nanoseconds.
struct Job {
  int64_t ID = 0;
  int64_t PipelineID = 0;
  int64_t RepoID = 0;
  std::string Name;
  std::string Stage;
  int64_t Position = 0;
  std::string Status;
  std::string Image;
  std::string Before;
  std::string Script;
  std::string After;
  std::vector<std::string> Needs;
  std::vector<std::string> Optional;
  bool NeedsSet = false;
  std::map<std::string, std::string> Variables;
  std::vector<std::string> ArtifactPaths;
  int64_t ArtifactExpire = 0;
  bool AllowFailure = false;
  std::string When;
  int64_t Timeout = 0;
  std::vector<std::string> Tags;
  std::vector<std::string> CachePaths;
  std::string CacheKey;
  std::string ResourceGroup;
  int64_t RetryMax = 0;
  std::vector<std::string> RetryWhen;
  int64_t Attempt = 0;
  std::vector<Service> Services;
  std::string Environment;
  std::string EnvironmentURL;
  bool Interruptible = false;
  bool DoNotInterrupt = false;
  std::string Reason;
  std::string Log;
  std::string CommitSHA;
  std::string Ref;
  base::Time StartedAt;
  base::Time FinishedAt;
};

// A job as the forge handed it out (remote: from the forge, run here).
struct RemotePayload {
  int64_t JobID = 0;
  int64_t PipelineID = 0;
  int64_t RepoID = 0;
  runner::Job Job;
  std::string CloneURL;
  std::string SHA;
  std::string Script;
  std::map<std::string, std::string> Env;
  std::vector<std::string> Mask;
  int64_t Timeout = 0;  // seconds; 0 or less: none
};

// Decodes the first JSON value of `body` (anything after it is ignored).
// Member names match without regard to letter case; unknown members are
// ignored; missing or null members leave their fields empty. A member of
// the wrong JSON type is an error, and so is a number where an integer is
// meant that is not one int64 holds exactly (a fraction, an exponent form,
// or a value out of range), in the job record and its time spans too.
//
// A payload that decodes is still refused when a text that would reach a
// path, a command line, an environment, a header or a URL on the host
// (clone_url, sha, env, the job's Image, ArtifactPaths, CachePaths,
// CacheKey, and every text of its services) holds a NUL byte: the error
// "payload: field <name> holds a NUL byte" names the first such field, and
// RefusedJobID gives the job's number, so that the job can be reported as
// failed instead of being left running on the server.
base::Result<RemotePayload> DecodePayload(std::string_view body);

// The job number of a payload that DecodePayload refused for its content;
// none for any other error (a payload that does not decode at all).
std::optional<int64_t> RefusedJobID(const base::Error& err);

// The JSON form of a job record: every member present, empty lists and
// maps as null, the zero time as "0001-01-01T00:00:00Z", time spans as
// integer nanoseconds.
nlohmann::ordered_json EncodeJob(const Job& job);

// The JSON form of a service: empty command, entrypoint and variables are
// left out.
nlohmann::ordered_json EncodeService(const Service& service);

}  // namespace vantrel::runner
