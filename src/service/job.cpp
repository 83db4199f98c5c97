#include "service/job.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "forge/logstream.h"
#include "forge/report.h"
#include "forge/transfer.h"
#include "http/http.h"
#include "runner/cache/cache_tree.h"
#include "runner/exec.h"
#include "runner/imagebuild/buildgate.h"
#include "runner/runner.h"
#include "runner/timeout.h"
#include "runnercfg/cleanup.h"
#include "service/metrics/metrics.h"
#include "spool/jobrecord.h"
#include "spool/spool.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace vantrel::service {

namespace {

// Handing back a workspace for its removal after the job gets this long.
constexpr auto kReclaimAfterJob = std::chrono::minutes(2);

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

// The status word and message of a finished job. `stopped`: the service's
// shutdown reached the job (it was not marked DoNotInterrupt); what the
// interrupted step says then ("signal: killed" from the client the stop
// ended) would read like an out-of-memory kill, so the stop is named.
std::pair<std::string, std::string> outcome(const base::Error& err, bool canceled, bool stopped,
                                            const base::Context& job_ctx, const jobLimit& limit) {
  if (err.ok()) return {"success", ""};
  if (canceled) return {"canceled", ""};
  if (job_ctx.Err().Is(base::DeadlineExceeded())) {
    return {"failed", "job_execution_timeout: " +
                          runner::TimedOutLine(std::chrono::seconds(limit.seconds), limit.source)};
  }
  if (stopped) return {"failed", kStopMessage};
  return {"failed", err.Message()};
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

jobLimit timeLimit(const runner::RemotePayload& payload, const runnercfg::Settings& settings) {
  // The longest limit the job's clock can hold. Longer ones (a server's
  // timeout_seconds of centuries, a hand-edited job_timeout_min of 1e18)
  // become this one, which never expires, instead of wrapping around to a
  // negative that would end the job at once.
  constexpr int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(base::DeadlineClock::duration::max()).count();
  jobLimit limit{payload.Timeout > kMaxSeconds ? kMaxSeconds : payload.Timeout,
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

void runJob(const base::Context& shutdown, forge::Api& c, const Deps& deps,
            const runner::RemotePayload& payload, metrics::Registry& metrics, const runner::Shared& shared) {
  const config::Config& cfg = deps.cfg;
  const runner::Job& job = payload.Job;
  deps.log.Info("job", {{"id", payload.JobID}, {"name", job.Name}});
  metrics::RunningJob counted(metrics);
  const auto taken = std::chrono::steady_clock::now();
  auto finished = [&](std::string_view status) {
    counted.Finish(status, std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count());
  };

  // A job marked DoNotInterrupt outlives the service's shutdown.
  base::Context base_ctx = job.DoNotInterrupt ? base::Context::WithoutCancel(shutdown) : shutdown;
  auto [own_ctx, cancel_own] = base::Context::WithCancel(base_ctx);
  base::CancelOnExit end_own(cancel_own);
  jobLimit limit = timeLimit(payload, deps.settings());
  base::Context job_ctx = own_ctx;
  base::CancelFunc release_limit;
  if (limit.seconds > 0) {
    std::tie(job_ctx, release_limit) =
        base::Context::WithTimeout(own_ctx, std::chrono::seconds(limit.seconds));
  }
  base::CancelOnExit end_limit(release_limit);

  // The log goes to the job's spool before anything else happens: the
  // record beside it lets the next start report the job if the runner is
  // stopped before it could.
  const std::string spool_dir = spool::SpoolDirOf(cfg.work_dir, payload.JobID);
  spool::JobRecord record{payload.JobID, "", "", false};
  auto spool = spool::LogBuffer::Create(spool_dir, spool::SpoolLimits(cfg.log_spool_limit_mb), &metrics);
  base::Error spool_err = spool ? spool::WriteRecord(spool_dir, record) : spool.error();
  if (!spool_err.ok()) {
    std::string message = base::Format("runner_system_failure: log spool: %s", spool_err.Message());
    auto deadline = base::DeadlineClock::now() + forge::kDeliveryWindow;
    (void)forge::RetryUntil(
        shutdown, deadline, [&] { return forge::FinishJob(c, payload.JobID, "failed", message); },
        [&](const base::Error& err) {
          deps.log.Error("finish", {{"job", payload.JobID}, {"err", err}});
        });
    (void)sys::RemoveAll(spool_dir);
    finished("failed");
    deps.log.Info("job done", {{"id", payload.JobID}, {"status", "failed"}});
    return;
  }
  spool::LogBuffer& buffer = **spool;

  forge::CanceledFlag canceled;
  forge::LogStreamer streamer(c, payload.JobID, buffer, canceled, cancel_own);
  streamer.Start();

  runnercfg::Settings at_start = deps.settings();
  runner::Runner executor(cfg.git, cfg.work_dir, cfg.network, shared);
  executor.Warn = [&deps, id = payload.JobID](std::string_view what, const base::Error& err) {
    deps.log.Warn(what, {{"job", id}, {"err", err}});
  };
  executor.Stale = &deps.stale;
  if (auto overrides = at_start.Overrides(cfg.work_dir, {})) executor.Configure(*overrides, at_start);

  runnercfg::JobInfo info;
  info.ID = payload.JobID;
  info.Name = job.Name;
  info.Project = envValue(payload, "CI_PROJECT_PATH");
  info.Pipeline = payload.PipelineID;
  info.Image = job.Image;
  info.URL = envValue(payload, "CI_JOB_URL");
  deps.jobs.Start(info);

  const std::string workspace =
      sys::JoinPath(sys::JoinPath(cfg.work_dir, "work"), std::to_string(payload.JobID));
  auto clone = [&](const base::Context& ctx, const std::string& dir) {
    return cloneRepo(ctx, cfg, payload.CloneURL, dir, shared.Procs);
  };
  auto inputs = [&](const base::Context& ctx, const std::string& dir) {
    return forge::DownloadInputs(ctx, c, payload.JobID, dir);
  };
  base::Error err = executor.RunRemote(
      job_ctx, workspace, [&buffer](std::string_view line) { buffer.Add(line); }, clone, inputs, payload);
  if (err.ok() && !job.ArtifactPaths.empty())
    err = forge::UploadArtifacts(job_ctx, c, payload.JobID, workspace, job.ArtifactPaths);

  streamer.Stop();
  const bool stopped = !job.DoNotInterrupt && shutdown.Done();
  std::tie(record.status, record.message) = outcome(err, canceled.Get(), stopped, job_ctx, limit);
  if (auto rerr = spool::WriteRecord(spool_dir, record); !rerr.ok())
    deps.log.Warn("job record", {{"id", payload.JobID}, {"err", rerr}});

  // The last lines and the report are retried for a while; the slot stays
  // busy meanwhile. What is still unsent then stays for the next start.
  (void)forge::DeliverEnd(shutdown, c, deps.log, streamer, spool_dir, record,
                          base::DeadlineClock::now() + forge::kDeliveryWindow);
  deps.jobs.Finish(payload.JobID, record.status, record.message);
  // Counted before the line that says so: whoever reads "job done" finds
  // the job in the metrics.
  finished(record.status);
  deps.log.Info("job done", {{"id", payload.JobID}, {"status", record.status}});

  if (at_start.CleanupWork) {
    // A job canceled or timed out before its workspace was handed back
    // leaves files of the container's user that the runner's user may not
    // remove: they are handed back, with a limit of their own, and the
    // removal tried again. What still stays is named in the service log.
    auto reclaim = [&] {
      auto [ctx, cancel] =
          base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kReclaimAfterJob));
      (void)executor.Reclaim(ctx, workspace);  // warns through the executor itself
    };
    std::string left;
    base::Error err = runner::clearWorkDir(workspace, reclaim, &left, &deps.stale);
    if (!err.ok()) {
      deps.log.Warn("workspace not removed", {{"job", payload.JobID}, {"path", workspace}, {"err", err}});
    } else if (!left.empty()) {
      deps.log.Warn("workspace not removed", {{"job", payload.JobID}, {"path", left}});
    }
  }
  // Cached trees that saves replaced, now read by no job.
  runner::cache::removeOldTrees(base::Context::Background(), cfg.work_dir, payload.RepoID);
  (void)runnercfg::Cleanup(base::Context::Background(), shared.Docker, shared.Builds.Gate,
                           runner::imagebuild::DanglingImageAge(cfg.prune_dangling_age_s), deps.jobs,
                           shared.Leases, sys::JoinPath(cfg.work_dir, "cache"), deps.settings());
}

}  // namespace vantrel::service
