#pragma once

// An in-process forge behind forge::Api for unit tests of the service and
// the job life cycle. It records every call with what the code sent (the
// job, the log text, the report's status and message, the uploaded bytes)
// and answers from per-call scripts of replies; a script that runs out
// gives the default answer of that call. A reply may wait first: for a
// time or until the test lets it go, always ending early when the call's
// Context is done (then the call fails with ctx.Err(), as the transport
// would). Nothing polls: waits are on a condition variable that the
// Context's cancellation and Release() wake.
//
// Beside the protocol it holds what the service reads next to it (the
// configuration, the service log, the tracker, the stale trees, settings
// that tests set), for a service::Deps over them.
//
// Defaults: a heartbeat is accepted; a job request is a long poll that
// delivers nothing (it waits until its Context ends); a log post is
// accepted without cancel; a final report is accepted; the inputs are an
// empty archive; an artifacts upload is read to its end and accepted.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "config/config.h"
#include "forge/api.h"
#include "forge/logstream.h"
#include "runner/archive/archive_write.h"
#include "runnercfg/settings.h"
#include "runnercfg/stale.h"
#include "runnercfg/tracker.h"

namespace vantrel::testutil {

// One call the code made.
struct ForgeCall {
  enum Kind { kHeartbeat, kRequest, kLog, kFinish, kInputs, kArtifacts };
  Kind kind;
  int64_t job = 0;
  std::string text;     // the log text or the uploaded bytes
  std::string status;   // the report's status
  std::string message;  // the report's message

  static ForgeCall Of(Kind kind, int64_t job = 0, std::string text = "", std::string status = "",
                      std::string message = "") {
    ForgeCall c{kind, job, std::move(text), std::move(status), std::move(message)};
    return c;
  }
};

// One scripted answer.
struct ForgeReply {
  base::Error err;  // the call fails with this
  // The reply status: a final report fails from 300 on with the client's
  // error text and ReplyStatus; a log post fails unless it is 200 (with
  // decodeLogReply's text); inputs and artifacts return it. 204 to a job
  // request means no job.
  int status = 200;
  // A job request's payload; a log post's reply body (a default of
  // {"cancel":false} when empty and 200); the inputs' archive bytes.
  std::string body;
  std::chrono::milliseconds delay{0};  // waited under the call's Context first
  bool hold = false;                   // waits until Release() or the Context ends

  static ForgeReply Fail(base::Error err) {
    ForgeReply r;
    r.err = std::move(err);
    return r;
  }
  static ForgeReply Fail(std::string text) { return Fail(base::Error(std::move(text))); }
  static ForgeReply Status(int status, std::string body = "") {
    ForgeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static ForgeReply Held() {
    ForgeReply r;
    r.hold = true;
    return r;
  }
};

class FakeForge final : public forge::Api {
 public:
  explicit FakeForge(config::Config cfg)
      : cfg_(std::move(cfg)), log_([this](std::string_view line) {
          base::MutexLock lock(mu_);
          log_text_ += line;
          changed_.notify_all();
        }) {
    settings_ = runnercfg::Defaults(cfg_.concurrency);
  }
  FakeForge(const FakeForge&) = delete;
  FakeForge& operator=(const FakeForge&) = delete;

  // Scripts: each call of `kind` takes the next reply.
  void Script(ForgeCall::Kind kind, ForgeReply reply) {
    base::MutexLock lock(mu_);
    scripts_[kind].push_back(std::move(reply));
  }
  void SetSettings(runnercfg::Settings s) {
    base::MutexLock lock(mu_);
    settings_ = std::move(s);
  }
  // Stale trees are removed with `remove` from now on (before the service
  // under test starts).
  void SetStaleRemoval(runnercfg::StaleTrees::RemoveFunc remove) {
    stale_ = std::make_unique<runnercfg::StaleTrees>(std::move(remove));
  }
  // Lets every held reply go on, and every one held from now on.
  void Release() {
    base::MutexLock lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<ForgeCall> Calls() const {
    base::MutexLock lock(mu_);
    return calls_;
  }
  std::vector<ForgeCall> Calls(ForgeCall::Kind kind) const {
    base::MutexLock lock(mu_);
    std::vector<ForgeCall> out;
    for (const auto& c : calls_) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
  // Everything the log posts carried, in order.
  std::string LogText(int64_t job) const {
    std::string text;
    for (const auto& c : Calls(ForgeCall::kLog)) {
      if (c.job == job) text += c.text;
    }
    return text;
  }
  // The service log so far.
  std::string ServiceLog() const {
    base::MutexLock lock(mu_);
    return log_text_;
  }
  // Waits (at most `limit`, a guard against a hung test) until `n` calls
  // of `kind` were made; returns whether they were.
  bool WaitCalls(ForgeCall::Kind kind, size_t n,
                 std::chrono::seconds limit = std::chrono::seconds(60)) const {
    return waitFor([&]() REQUIRES(mu_) { return countLocked(kind) >= n; }, limit);
  }
  // Likewise until the settings were read `n` times.
  bool WaitSettingsReads(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    return waitFor([&]() REQUIRES(mu_) { return settings_reads_ >= n; }, limit);
  }
  // Likewise until the service log holds `text`.
  bool WaitLog(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    return waitFor([&]() REQUIRES(mu_) { return log_text_.find(text) != std::string::npos; }, limit);
  }

  // A gzip-compressed tar archive with no entries.
  static std::string EmptyArchive() {
    std::string bytes;
    auto err = runner::archive::WriteTar(base::Context::Background(),
                                         [&bytes](std::string_view b) {
                                           bytes += b;
                                           return base::Error();
                                         },
                                         ".", {});
    return !err.ok() ? std::string() : bytes;
  }

  const config::Config& Cfg() const { return cfg_; }
  base::Logger& Log() const { return log_; }
  runnercfg::Tracker& Jobs() const { return jobs_; }
  runnercfg::StaleTrees& Stale() const { return *stale_; }
  runnercfg::Settings Settings() const {
    base::MutexLock lock(mu_);
    ++settings_reads_;
    changed_.notify_all();
    return settings_;
  }

  base::Error Heartbeat(const base::Context& ctx) override {
    return answer(ctx, ForgeCall::Of(ForgeCall::kHeartbeat), ForgeReply()).err;
  }

  base::Result<std::optional<std::string>> RequestJob(const base::Context& ctx) override {
    ForgeReply idle = ForgeReply::Held();
    idle.status = 204;
    ForgeReply r = answer(ctx, ForgeCall::Of(ForgeCall::kRequest), idle);
    if (!r.err.ok()) return r.err;
    if (r.status == 204) return std::optional<std::string>();
    if (r.status != 200) return base::Errorf("request: %d %s", r.status, r.body);
    return std::optional<std::string>(r.body);
  }

  base::Result<bool> AppendLog(const base::Context& ctx, int64_t job_id, const std::string& text) override {
    ForgeReply r = answer(ctx, ForgeCall::Of(ForgeCall::kLog, job_id, text), ForgeReply());
    if (!r.err.ok()) return r.err;
    return forge::decodeLogReply(r.status,
                                 r.body.empty() && r.status == 200 ? R"({"cancel":false})" : r.body);
  }

  base::Error Finish(const base::Context& ctx, int64_t job_id, const std::string& status,
                     const std::string& message) override {
    ForgeReply r = answer(ctx, ForgeCall::Of(ForgeCall::kFinish, job_id, "", status, message), ForgeReply());
    if (!r.err.ok()) return r.err;
    if (r.status >= 300) {
      return base::Error(base::Format("%s/finish: %d %s", forge::JobPath(job_id), r.status, r.body),
                         std::make_shared<forge::ReplyStatus>(r.status));
    }
    return base::Error();
  }

  base::Result<int> GetInputs(const base::Context& ctx, int64_t job_id,
                              const std::function<base::Error(std::string_view)>& on_body) override {
    ForgeReply r =
        answer(ctx, ForgeCall::Of(ForgeCall::kInputs, job_id), ForgeReply::Status(200, EmptyArchive()));
    if (!r.err.ok()) return r.err;
    if (!r.body.empty()) {
      if (auto err = on_body(r.body); !err.ok()) return err;
    }
    return r.status;
  }

  base::Result<http::Response> PutArtifacts(const base::Context& ctx, int64_t job_id,
                                            sys::Reader body) override {
    // The upload is read first, as a server reads the request before it
    // answers; a failing reader ends it with the reader's error.
    std::string bytes;
    for (;;) {
      auto chunk = body();
      if (!chunk) return chunk.error();
      if (chunk->empty()) break;
      bytes += *chunk;
    }
    ForgeReply r = answer(ctx, ForgeCall::Of(ForgeCall::kArtifacts, job_id, bytes), ForgeReply());
    if (!r.err.ok()) return r.err;
    return http::Response{r.status, r.body.substr(0, forge::kErrorBodyLimit), false};
  }

 private:
  template <class Pred>
  bool waitFor(Pred done, std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    base::MutexLock lock(mu_);
    while (!done()) {
      if (changed_.wait_until(lock, until) == std::cv_status::timeout) return done();
    }
    return true;
  }
  size_t countLocked(ForgeCall::Kind kind) const REQUIRES(mu_) {
    size_t n = 0;
    for (const auto& c : calls_) n += c.kind == kind ? 1 : 0;
    return n;
  }

  // Records `call`, takes its reply (or `fallback`) and waits as it says.
  ForgeReply answer(const base::Context& ctx, ForgeCall call, ForgeReply fallback) {
    ForgeReply r;
    {
      base::MutexLock lock(mu_);
      auto& script = scripts_[call.kind];
      if (script.empty()) {
        r = std::move(fallback);
      } else {
        r = std::move(script.front());
        script.pop_front();
      }
      calls_.push_back(std::move(call));
      changed_.notify_all();
    }
    if (r.delay.count() > 0 && !ctx.SleepFor(r.delay)) return ForgeReply::Fail(ctx.Err());
    if (r.hold) {
      // Registered before the lock is taken: the callback takes it.
      base::Registration wake = ctx.OnDone([this] {
        base::MutexLock lock(mu_);
        changed_.notify_all();
      });
      base::MutexLock lock(mu_);
      while (!released_ && !ctx.Done()) changed_.wait(lock);
      if (!released_) return ForgeReply::Fail(ctx.Err());
    }
    if (ctx.Done()) return ForgeReply::Fail(ctx.Err());
    return r;
  }

  const config::Config cfg_;
  mutable base::Logger log_;
  mutable runnercfg::Tracker jobs_;
  std::unique_ptr<runnercfg::StaleTrees> stale_ = std::make_unique<runnercfg::StaleTrees>();
  mutable base::Mutex mu_;
  mutable base::CondVar changed_;
  std::string log_text_ GUARDED_BY(mu_);
  runnercfg::Settings settings_ GUARDED_BY(mu_);
  mutable size_t settings_reads_ GUARDED_BY(mu_) = 0;
  std::map<ForgeCall::Kind, std::deque<ForgeReply>> scripts_ GUARDED_BY(mu_);
  std::vector<ForgeCall> calls_ GUARDED_BY(mu_);
  bool released_ GUARDED_BY(mu_) = false;
};

}  // namespace vantrel::testutil
