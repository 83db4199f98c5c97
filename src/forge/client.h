#pragma once

// The client of the forge's runner API (api.h) over HTTP. One per `run`
// command, shared by the heartbeat task, the worker slots, the jobs and
// the console.
//
// Thread-safe: the configuration never changes after construction; st_mu_
// guards what the last heartbeat learned. Status() holds st_mu_ while it
// reads the settings file and probes Docker (that nesting order is fixed:
// st_mu_, then the settings file's lock).

#include <nlohmann/json.hpp>
#include <string>

#include "base/context.h"
#include "base/mutex.h"
#include "base/time.h"
#include "config/config.h"
#include "forge/api.h"
#include "http/http.h"
#include "runner/docker/client.h"
#include "runnercfg/docker_probe.h"
#include "runnercfg/settings_file.h"
#include "runnercfg/stale.h"
#include "runnercfg/status.h"

namespace vantrel::forge {

// The status of the reply an error stands for; 0 for transport errors and
// everything else without one.
int statusOf(const base::Error& err);

// True when the server said that it no longer knows the job or that the
// job is over (404, 409, 410): sending again cannot help.
bool jobGone(const base::Error& err);

class Client final : public Api {
 public:
  // The settings are read from `file`; the status counts the workspaces
  // moved aside in `stale` and reports the daemon of `docker`. All three
  // must outlive the client.
  Client(config::Config cfg, runnercfg::File& file, runnercfg::StaleTrees& stale,
         const runner::docker::Client& docker);

  // Sends one request to the runner API: the base URL plus `path`, with the
  // runner token, the version header and `content_type` when not empty.
  base::Result<http::Response> Do(const base::Context& ctx, const std::string& method,
                                  const std::string& path, std::string body,
                                  const std::string& content_type) const;
  // As Do, with a streamed request body.
  base::Result<http::Response> Do(const base::Context& ctx, http::Request req, const std::string& path,
                                  const std::string& content_type) const;

  // POSTs `request` as JSON. Below 300 the reply is decoded into *reply
  // when given; from 300 on the error is "<path>: <status> <body>", with
  // the status as its ReplyStatus.
  base::Error PostJSON(const base::Context& ctx, const std::string& path, const nlohmann::json& request,
                       nlohmann::json* reply) const;

  // Api, over HTTP: heartbeat, job request, log, finish and transfers.
  base::Error Heartbeat(const base::Context& ctx) override;
  base::Result<std::optional<std::string>> RequestJob(const base::Context& ctx) override;
  base::Result<bool> AppendLog(const base::Context& ctx, int64_t job_id, const std::string& text) override;
  base::Error Finish(const base::Context& ctx, int64_t job_id, const std::string& status,
                     const std::string& message) override;
  base::Result<int> GetInputs(const base::Context& ctx, int64_t job_id,
                              const std::function<base::Error(std::string_view)>& on_body) override;
  base::Result<http::Response> PutArtifacts(const base::Context& ctx, int64_t job_id,
                                            sys::Reader body) override;

  // The current settings, read from the file each time; the defaults when
  // the file cannot be loaded.
  runnercfg::Settings Settings() const;

  // The runner's state; the Docker probe's result is at most
  // runnercfg::kProbeMaxAge old.
  runnercfg::Status Status();

 private:
  const config::Config cfg_;
  runnercfg::File& file_;
  const runner::docker::Client& docker_;
  http::Client http_;
  runnercfg::ProbeCache docker_probe_;  // guards itself
  // The workspaces moved aside, sized once each: the status reads the
  // figure from here instead of walking them. Guards itself.
  runnercfg::StaleTrees& stale_;

  base::Mutex st_mu_;
  base::Time seen_ GUARDED_BY(st_mu_);
  std::string srv_name_ GUARDED_BY(st_mu_);
  bool srv_pause_ GUARDED_BY(st_mu_) = false;
};

// The first 4096 bytes of `body`, trimmed of blanks and line breaks.
std::string ErrorBody(const std::string& body);

// Decodes a JSON reply: an empty body is "EOF", malformed JSON a decoder error.
base::Result<nlohmann::json> DecodeReply(const std::string& body);

}  // namespace vantrel::forge
