#include "service/job.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "forge/transfer.h"
#include "http/http.h"
#include "runner/cache/cache_tree.h"
#include "runner/exec.h"
#include "runner/imagebuild/buildgate.h"
#include "runner/runner.h"
#include "runner/timeout.h"
#include "runnercfg/cleanup.h"
#include "service/adoptrecord.h"
#include "service/metrics/metrics.h"
#include "spool/spool.h"
#include "sys/fs.h"

namespace vantrel::service {

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string envValue(const runner::RemotePayload& p, const std::string& name) {
  auto it = p.Env.find(name);
  return it == p.Env.end() ? "" : it->second;
}

// `text` with every one of `secrets` (the empty ones aside) replaced by
// "[MASKED]", the longest first, so that a secret holding another is not
// left in pieces.
std::string maskSecrets(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& secret : secrets) text = replaceAll(std::move(text), secret, "[MASKED]");
  return text;
}

}  // namespace

JobLimit timeLimit(const runner::RemotePayload& payload, const runnercfg::Settings& settings) {
  // The longest limit the job's clock can hold. Longer ones (a server's
  // timeout_seconds of centuries, a hand-edited job_timeout_min of 1e18)
  // become this one, which never expires, instead of wrapping around to a
  // negative that would end the job at once.
  constexpr int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(base::DeadlineClock::duration::max()).count();
  JobLimit limit{payload.Timeout > kMaxSeconds ? kMaxSeconds : payload.Timeout,
                 payload.Job.Timeout > 0 ? "job" : "server"};
  if (settings.JobTimeoutMin > 0) {
    const int64_t runner_max =
        settings.JobTimeoutMin > kMaxSeconds / 60 ? kMaxSeconds : settings.JobTimeoutMin * 60;
    if (payload.Timeout <= 0 || payload.Timeout > runner_max) limit = {runner_max, "runner"};
  }
  return limit;
}

base::Error cloneRepo(const base::Context& ctx, const config::Config& cfg, const std::string& url,
                      const std::string& dir, const sys::ProcessRunner& procs) {
  // Only the network transports a forge serves: a path or a file:// URL
  // would clone a repository of this host that no forge serves. User
  // information in the address never reaches git: git would show it on
  // its own command line and its helpers' (readable by every local user)
  // and write it into the workspace's .git/config, where the job reads it.
  auto info = http::SplitUserInfo(url);
  if (!info) return base::Errorf("clone URL %q: %w", http::RedactURL(url), info.error());
  const std::string& address = info->url;
  sys::Command cmd;
  cmd.program = cfg.git;
  // "--" keeps a clone address from the server from being read as an option.
  cmd.args = {"clone", "--quiet", "--", address, dir};
  cmd.inherit_env = true;
  // git follows a redirect with every header it was given, so a redirect
  // would hand the runner token to whatever host the reply names: none is
  // followed. Nor is any transport but HTTP(S) spoken, also for what the
  // clone fetches beyond the repository itself.
  std::vector<std::pair<std::string, std::string>> config = {{"http.followRedirects", "false"}};
  std::vector<std::string> secrets = {cfg.token};
  const bool url_credentials = info->present && !info->raw.empty();
  if (url_credentials) {
    // The address's own credentials are what its server asked for: they
    // go as Basic authentication, in git's configuration environment like
    // the runner token, and to the address's origin alone. They take the
    // token's place: a request carries one Authorization header.
    // The key names the address as written: git matches it against the
    // URL it is given, not against the host libcurl reads from it.
    const std::string origin = http::WrittenOrigin(address);
    if (origin.empty()) return base::Errorf("clone URL %q: the port is not a number", http::RedactURL(url));
    const std::string authorization = http::BasicAuthorization(info->user, info->password);
    config.emplace_back(base::Format("http.%s/.extraHeader", origin), "Authorization: " + authorization);
    secrets.insert(secrets.end(), {info->raw, info->raw_password, info->password,
                                   authorization.substr(authorization.find(' ') + 1)});
    if (info->raw_password.empty()) secrets.push_back(info->user);  // a token as the user name
  } else if (http::Origin(address) == http::Origin(cfg.url)) {
    // The token goes only to the forge's own origin; a clone address on
    // another server is fetched without it.
    config.emplace_back("http.extraHeader", "Authorization: Bearer " + cfg.token);
  }
  cmd.env = {"GIT_TERMINAL_PROMPT=0", "GIT_ALLOW_PROTOCOL=http:https",
             base::Format("GIT_CONFIG_COUNT=%d", config.size())};
  for (size_t i = 0; i < config.size(); ++i) {
    cmd.env.push_back(base::Format("GIT_CONFIG_KEY_%d=%s", i, config[i].first));
    cmd.env.push_back(base::Format("GIT_CONFIG_VALUE_%d=%s", i, config[i].second));
  }
  cmd.merge_output = true;
  auto exit = procs.Run(ctx, cmd);
  if (!exit) return base::Error(maskSecrets(exit.error().Message(), secrets));
  if (exit->ok() && !exit->killed) return base::Error();
  std::string out = maskSecrets(std::string(base::TrimSpace(exit->out)), secrets);
  // git answers a refusal of credentials it was handed in a header by
  // asking for a user name, which it may not.
  if (url_credentials && out.find("terminal prompts disabled") != std::string::npos) {
    out += " (the server refused the credentials of the clone URL)";
  }
  // git reports a refused redirect as the bare status ("returned error: 302").
  if (out.find("returned error: 30") != std::string::npos) {
    out +=
        " (the server answered with a redirect, which is not followed: the clone URL must name the "
        "repository itself)";
  }
  return base::Error(out);
}

runnercfg::JobInfo jobInfo(const runner::RemotePayload& payload) {
  runnercfg::JobInfo info;
  info.ID = payload.JobID;
  info.Name = payload.Job.Name;
  info.Project = envValue(payload, "CI_PROJECT_PATH");
  info.Pipeline = payload.PipelineID;
  info.Image = payload.Job.Image;
  info.URL = envValue(payload, "CI_JOB_URL");
  return info;
}

void runJob(const base::Context& shutdown, forge::Api& c, const Deps& deps,
            const runner::RemotePayload& payload, metrics::Registry& metrics, const runner::Shared& shared,
            const base::Context& leave) {
  const config::Config& cfg = deps.cfg;
  JobLife life(shutdown, leave, c, deps, payload.JobID, payload.Job.Name, payload.Job.DoNotInterrupt, metrics,
               shared);
  const JobLimit limit = timeLimit(payload, deps.settings());
  life.limitTo(limit);
  if (!life.createSpool()) return;
  life.startStreaming();
  const runnercfg::Settings at_start = deps.settings();
  runner::Runner& executor = life.buildExecutor(at_start);
  life.track(jobInfo(payload));

  // What the next start needs to take the job up again should the runner
  // stop while its container runs; no secret but those no variable holds.
  std::vector<std::string> mask_rest;
  AdoptionRecord record = makeAdoptionRecord(payload, limit, at_start, mask_rest);
  if (auto err = writeAdoptionRecord(life.spoolDir(), record); !err.ok()) {
    deps.log.Warn("adoption record", {{"job", payload.JobID}, {"err", err}});
  } else if (auto err = writeMaskRest(life.spoolDir(), mask_rest); !err.ok()) {
    deps.log.Warn("adoption record", {{"job", payload.JobID}, {"err", err}});
  }
  executor.OnContainer = [&](const runner::StartedContainer& started) {
    record.container = started;
    if (auto err = writeAdoptionRecord(life.spoolDir(), record); !err.ok())
      deps.log.Warn("adoption record", {{"job", payload.JobID}, {"err", err}});
  };

  const std::string workspace = jobWorkspace(cfg.work_dir, payload.JobID);
  auto clone = [&](const base::Context& ctx, const std::string& dir) {
    return cloneRepo(ctx, cfg, payload.CloneURL, dir, shared.Procs);
  };
  auto inputs = [&](const base::Context& ctx, const std::string& dir) {
    return forge::DownloadInputs(ctx, c, payload.JobID, dir);
  };
  spool::LogBuffer& buffer = life.buffer();
  base::Error err = executor.RunRemote(
      life.ctx(), workspace, [&buffer](std::string_view line) { buffer.Add(line); }, clone, inputs, payload);
  life.finish(std::move(err), workspace, payload.Job, payload.RepoID);
}

std::string jobWorkspace(const std::string& work_dir, int64_t job_id) {
  return sys::JoinPath(sys::JoinPath(work_dir, "work"), std::to_string(job_id));
}

}  // namespace vantrel::service
