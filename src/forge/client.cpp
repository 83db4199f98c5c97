/*
 * Speaks the runner API over HTTP and keeps what the last good heartbeat learned, so that a status
 * can be put together from it. Each request ends in the Do that fills in URL and headers; the JSON
 * calls reach it through PostJSON, while job requests, log lines and archives use Do directly and
 * judge the reply in their own way. Heartbeat writes the server's name and pause flag together
 * with the contact time under st_mu_, and Status reads the three under the same lock. A refusal
 * can carry its HTTP status inside the error, which statusOf and jobGone read back.
 */
#include "forge/client.h"

#include "base/format.h"
#include "base/strings.h"
#include "config/version.h"
#include "forge/logstream.h"

namespace vantrel::forge {

namespace {

// A heartbeat must have succeeded less than this long ago for Status() to report the runner
// online: 89 s still counts, 90 s does not.
constexpr auto kOnlineWindow = std::chrono::seconds(90);

}  // namespace

std::string JobPath(int64_t job_id) { return base::Format("/api/v1/runner/jobs/%d", job_id); }

// The cut comes before the trim, so leading blanks count towards the limit and the result may be
// shorter than it.
std::string ErrorBody(const std::string& body) {
  return std::string(base::TrimSpace(std::string_view(body).substr(0, kErrorBodyLimit)));
}

int statusOf(const base::Error& err) {
  const auto* s = err.As<ReplyStatus>();
  return s == nullptr ? 0 : s->status;
}

// A transport error has status 0 and so never counts as gone, which keeps it open to a retry.
bool jobGone(const base::Error& err) {
  int s = statusOf(err);
  return s == 404 || s == 409 || s == 410;
}

base::Result<nlohmann::json> DecodeReply(const std::string& body) {
  if (base::IsBlank(body)) return base::Error("EOF");
  try {
    // Stream extraction reads one JSON value and stops, so text after that value is not an error:
    // "{} x" decodes to an empty object.
    std::istringstream in(body);
    nlohmann::json j;
    in >> j;
    return j;
  } catch (const nlohmann::json::exception& e) {
    return base::Error(std::string("json: ") + e.what());
  }
}

Client::Client(config::Config cfg, runnercfg::File& file, runnercfg::StaleTrees& stale,
               const runner::docker::Client& docker)
    : cfg_(std::move(cfg)), file_(file), docker_(docker), docker_probe_(docker), stale_(stale) {}

base::Result<http::Response> Client::Do(const base::Context& ctx, http::Request req, const std::string& path,
                                        const std::string& content_type) const {
  req.url = cfg_.url + path;
  // This assignment replaces the whole header list, so a header that the caller put into req is
  // lost; the content type has to come in as the argument.
  req.headers = {{"Authorization", "Bearer " + cfg_.token}, {"X-Runner-Version", config::kVersion}};
  if (!content_type.empty()) req.headers.emplace_back("Content-Type", content_type);
  return http_.Do(ctx, req);
}

base::Result<http::Response> Client::Do(const base::Context& ctx, const std::string& method,
                                        const std::string& path, std::string body,
                                        const std::string& content_type) const {
  http::Request req;
  req.method = method;
  req.body = std::move(body);
  return Do(ctx, std::move(req), path, content_type);
}

// On any error *reply keeps its old content, because it is assigned only after the body has
// decoded.
base::Error Client::PostJSON(const base::Context& ctx, const std::string& path, const nlohmann::json& request,
                             nlohmann::json* reply) const {
  // nlohmann::json keeps object members sorted, so requests go out in
  // alphabetical member order.
  // Text that is not UTF-8 (a message quoting a program's output) goes
  // with replacement characters instead of failing the request.
  auto resp = Do(ctx, "POST", path, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                 "application/json");
  if (!resp) return resp.error();
  // A 3xx reply that gets this far is a failure too, not just 4xx and 5xx.
  if (resp->status >= 300) {
    // Fixed text: do not reword.
    return base::Error(base::Format("%s: %d %s", path, resp->status, ErrorBody(resp->body)),
                       std::make_shared<ReplyStatus>(resp->status));
  }
  // Without a reply pointer the body is ignored, so an empty 204 is a success here; with one, the
  // same empty body becomes the error "EOF".
  if (reply == nullptr) return base::Error();
  auto decoded = DecodeReply(resp->body);
  if (!decoded) return decoded.error();
  *reply = std::move(*decoded);
  return base::Error();
}

// The reply is checked in full before any member changes. A malformed one therefore leaves seen_
// at the earlier contact, and the runner drops offline once kOnlineWindow has passed.
base::Error Client::Heartbeat(const base::Context& ctx) {
  runnercfg::Settings s = Settings();
  nlohmann::json reply;
  nlohmann::json request = {{"draining", s.Paused}, {"name", s.Name}};
  if (auto err = PostJSON(ctx, "/api/v1/runner/heartbeat", request, &reply); !err.ok()) return err;
  // These defaults are also stored when a field is missing or null: the reply {"name":"r1"} sets
  // the name and clears an earlier server pause.
  std::string name;
  bool paused = false;
  if (reply.is_object()) {
    auto n = reply.find("name");
    if (n != reply.end() && !n->is_null()) {
      if (!n->is_string())
        return base::Errorf("json: cannot unmarshal %s into field name of type string", n->type_name());
      name = n->get<std::string>();
    }
    auto p = reply.find("paused");
    if (p != reply.end() && !p->is_null()) {
      if (!p->is_boolean())
        return base::Errorf("json: cannot unmarshal %s into field paused of type bool", p->type_name());
      paused = p->get<bool>();
    }
  } else if (!reply.is_null()) {
    return base::Errorf("json: cannot unmarshal %s into heartbeat reply", reply.type_name());
  }
  // Taken only after the request has ended, so a slow server does not hold up Status() on this
  // lock.
  base::MutexLock lock(st_mu_);
  seen_ = base::Time::Now();
  srv_name_ = std::move(name);
  srv_pause_ = paused;
  return base::Error();
}

base::Result<std::optional<std::string>> Client::RequestJob(const base::Context& ctx) {
  auto resp = Do(ctx, "POST", "/api/v1/runner/jobs/request", "{}", "application/json");
  if (!resp) return resp.error();
  // Has to come before the check for 200, which would turn "no job" into an error.
  if (resp->status == 204) return std::optional<std::string>();
  // Fixed text: do not reword.
  if (resp->status != 200) return base::Errorf("request: %d %s", resp->status, ErrorBody(resp->body));
  // The payload goes out undecoded; parsing it is left to the caller.
  return std::optional<std::string>(std::move(resp->body));
}

base::Result<bool> Client::AppendLog(const base::Context& ctx, int64_t job_id, const std::string& text) {
  auto resp = Do(ctx, "POST", JobPath(job_id) + "/log", text, "text/plain");
  if (!resp) return resp.error();
  return decodeLogReply(resp->status, resp->body);
}

base::Error Client::Finish(const base::Context& ctx, int64_t job_id, const std::string& status,
                           const std::string& message) {
  nlohmann::json request = {{"message", message}, {"status", status}};
  return PostJSON(ctx, JobPath(job_id) + "/finish", request, nullptr);
}

base::Result<int> Client::GetInputs(const base::Context& ctx, int64_t job_id,
                                    const std::function<base::Error(std::string_view)>& on_body) {
  http::Request req;
  req.method = "GET";
  req.on_body = on_body;
  auto resp = Do(ctx, std::move(req), JobPath(job_id) + "/inputs", "");
  if (!resp) return resp.error();
  // The status is not judged: a 404 comes back as a value, not as an error, so the caller must
  // look at the number before using what on_body received.
  return resp->status;
}

base::Result<http::Response> Client::PutArtifacts(const base::Context& ctx, int64_t job_id,
                                                  sys::Reader body) {
  http::Request req;
  req.method = "PUT";
  req.body_reader = std::move(body);
  // Limits the reply that is kept, not the upload.
  req.body_limit = kErrorBodyLimit;
  return Do(ctx, std::move(req), JobPath(job_id) + "/artifacts", "application/gzip");
}

runnercfg::Settings Client::Settings() const {
  runnercfg::Settings defaults = runnercfg::Defaults(cfg_.concurrency);
  runnercfg::LoadResult loaded = file_.Load(defaults);
  // A failed load is not reported to the caller, so heartbeat and status carry on with the
  // defaults.
  if (!loaded.err.ok()) return defaults;
  return loaded.settings;
}

runnercfg::Status Client::Status() {
  // Read before the status lock is taken: the record's lock never nests
  // inside another.
  const runnercfg::StaleWork stale = stale_.Figure();
  base::MutexLock lock(st_mu_);
  // Takes the settings file's lock inside st_mu_. Code that already holds the file's lock must not
  // call Status(), or the two orders could deadlock.
  runnercfg::Settings s = Settings();
  runnercfg::Status st;
  // The local setting wins over the server's name, and the configured name comes last: with an
  // empty setting and "build-2" from the server, the status shows "build-2".
  st.Name = !s.Name.empty() ? s.Name : !srv_name_.empty() ? srv_name_ : cfg_.name;
  st.Version = config::kVersion;
  // Credentials in the URL are never shown by the console or the API.
  st.ServerURL = http::RedactURL(cfg_.url);
  // An empty string from the probe means that Docker answered; other text is the reason it did
  // not.
  std::string docker_err = docker_probe_.Get(base::Context::Background());
  st.Docker.Reachable = docker_err.empty();
  st.Docker.Error = docker_err;
  st.Docker.Client = runner::docker::FlavourName(docker_.KnownFlavour());
  st.Docker.LimitsNotEnforced = docker_.KnownLimits().NotEnforced();
  // The zero check covers the time before the first good heartbeat. An unreachable Docker makes
  // the runner offline even while heartbeats succeed.
  st.Online = !seen_.IsZero() && std::chrono::system_clock::now() - seen_.ToSystem() < kOnlineWindow &&
              st.Docker.Reachable;
  st.LastContact = seen_;
  st.ServerPause = srv_pause_;
  st.Stale = stale;
  return st;
}

}  // namespace vantrel::forge
