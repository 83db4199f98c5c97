#pragma once

// The client of the forge's runner API. One per `run` command, shared by
// the heartbeat task, the worker slots, the jobs and the console.
//
// Thread-safe: the configuration never changes after construction; stMu
// guards what the last heartbeat learned. status() holds stMu while it
// reads the settings file and probes Docker (that nesting order is fixed:
// stMu, then the settings file's lock).

#include <string>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "base/context.h"
#include "base/http.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/time.h"
#include "runnercfg/settings_file.h"
#include "runnercfg/status.h"
#include "runnercfg/tracker.h"

namespace vantrel::app {

// Error bodies are quoted up to this many bytes.
inline constexpr size_t kErrorBodyLimit = 4096;

// Carried by the error of a request that the server answered with a
// status it does not accept, so callers can tell kinds of refusal apart.
struct replyStatus : base::ErrorDetail {
  explicit replyStatus(int s) : status(s) {}
  int status;
};

// The status of the reply an error stands for; 0 for transport errors and
// everything else without one.
int statusOf(const base::Error& err);

// True when the server said that it no longer knows the job or that the
// job is over (404, 409, 410): sending again cannot help.
bool jobGone(const base::Error& err);

class client {
 public:
  client(Config cfg, base::Logger& log, runnercfg::File& file, runnercfg::Tracker& jobs);

  const Config& cfg() const { return cfg_; }
  base::Logger& log() const { return log_; }
  runnercfg::Tracker& jobs() const { return jobs_; }

  // Sends one request to the runner API: the base URL plus `path`, with the
  // runner token, the version header and `content_type` when not empty.
  base::Result<base::http::Response> do_(const base::Context& ctx, const std::string& method,
                                         const std::string& path, std::string body,
                                         const std::string& content_type) const;
  // As do_, with a streamed request body.
  base::Result<base::http::Response> do_(const base::Context& ctx, base::http::Request req,
                                         const std::string& path, const std::string& content_type) const;

  // POSTs `request` as JSON. Below 300 the reply is decoded into *reply
  // when given; from 300 on the error is "<path>: <status> <body>", with
  // the status as its replyStatus.
  base::Error postJSON(const base::Context& ctx, const std::string& path, const nlohmann::json& request,
                       nlohmann::json* reply) const;

  // Reports the pause flag and name of the current settings and stores what
  // the server answers.
  base::Error heartbeat(const base::Context& ctx);

  // The current settings, read from the file each time; the defaults when
  // the file cannot be loaded.
  runnercfg::Settings settings() const;

  // The runner's state, with a fresh Docker probe.
  runnercfg::Status status();

 private:
  const Config cfg_;
  base::Logger& log_;
  runnercfg::File& file_;
  runnercfg::Tracker& jobs_;
  base::http::Client http_;

  base::Mutex stMu;
  base::Time seen GUARDED_BY(stMu);
  std::string srvName GUARDED_BY(stMu);
  bool srvPause GUARDED_BY(stMu) = false;
};

// The first 4096 bytes of `body`, trimmed of blanks and line breaks.
std::string errorBody(const std::string& body);

// Decodes a JSON reply: an empty body is "EOF", malformed JSON a decoder error.
base::Result<nlohmann::json> decodeReply(const std::string& body);

}  // namespace vantrel::app
