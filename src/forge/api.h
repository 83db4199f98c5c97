#pragma once

// The runner API as the service and the job life cycle use it: one call
// per request they make. Client speaks it over HTTP; tests put an
// in-process fake in its place. (What the service reads beside it, the
// configuration, log, tracker and settings, is service::Deps.)
//
// Implementations are shared by the heartbeat task, the worker slots and
// the jobs: every call is thread-safe, and every request runs under the
// Context it is given (its cancellation ends the call with ctx.Err() or
// the transport's error).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/http.h"

namespace vantrel::forge {

// Error bodies are quoted up to this many bytes.
inline constexpr size_t kErrorBodyLimit = 4096;

// Carried by the error of a request that the server answered with a
// status it does not accept, so callers can tell kinds of refusal apart.
struct ReplyStatus : base::ErrorDetail {
  explicit ReplyStatus(int s) : status(s) {}
  int status;
};

class Api {
 public:
  virtual ~Api() = default;

  // Reports the pause flag and name of the current settings and keeps what
  // the server answers.
  virtual base::Error Heartbeat(const base::Context& ctx) = 0;

  // Asks for a job: the payload's text, or no value when the server has
  // none (204). Errors: the transport's, "request: <status> <body>" for
  // any other status but 200.
  virtual base::Result<std::optional<std::string>> RequestJob(const base::Context& ctx) = 0;

  // Appends `text` (whole log lines) to the job's log. Returns whether the
  // server asks to cancel the job. Errors: the transport's, "log: <status>"
  // with its ReplyStatus for a status other than 200, or the reply's
  // decoding error (decodeLogReply).
  virtual base::Result<bool> AppendLog(const base::Context& ctx, int64_t job_id, const std::string& text) = 0;

  // The job's final report. Errors: the transport's, or
  // "<path>: <status> <body>" with its ReplyStatus from 300 on.
  virtual base::Error Finish(const base::Context& ctx, int64_t job_id, const std::string& status,
                             const std::string& message) = 0;

  // Downloads the job's inputs archive into `on_body`, piecewise; an error
  // from it aborts the transfer with that error. Returns the reply status.
  virtual base::Result<int> GetInputs(const base::Context& ctx, int64_t job_id,
                                      const std::function<base::Error(std::string_view)>& on_body) = 0;

  // Uploads the job's artifacts archive, read from `body` until it returns
  // an empty chunk (an error from it aborts the transfer). Returns the
  // reply, its body cut at kErrorBodyLimit.
  virtual base::Result<http::Response> PutArtifacts(const base::Context& ctx, int64_t job_id,
                                                    sys::Reader body) = 0;
};

// The API path of a job: "/api/v1/runner/jobs/<id>".
std::string JobPath(int64_t job_id);

}  // namespace vantrel::forge
