/*
 * Takes up a job whose container outlived the runner that started it. InspectContainer turns the
 * daemon's JSON into a ContainerRecord. Adopt claims the job's names, lets followContainer resume
 * the log and fetch the exit code, and hands the outcome to afterContainer. Errors that carry
 * AdoptionFailedDetail mean that the container could not be followed, as opposed to a job that
 * failed or was cancelled.
 */
#include "runner/adopt.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "runner/docker/docker.h"
#include "runner/logfeed.h"
#include "runner/owned.h"
#include "runner/removal.h"
#include "runner/services.h"

namespace vantrel::runner {

namespace {

// A missing key, a value that is not a string and an unreadable time all give the zero time.
base::Time timeOf(const nlohmann::json& state, const char* key) {
  auto it = state.find(key);
  if (it == state.end() || !it->is_string()) return base::Time();
  auto t = base::Time::ParseRFC3339(it->get<std::string>());
  return t ? *t : base::Time();
}

// Keeps the text of err and adds the detail that AdoptionFailed looks for.
base::Error adoptionFailed(base::Error err) {
  return base::Error(err.Message(), std::make_shared<AdoptionFailedDetail>(), err);
}

std::string stringAt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

bool AdoptionFailed(const base::Error& err) { return err.As<AdoptionFailedDetail>() != nullptr; }

base::Result<ContainerRecord> InspectContainer(const base::Context& ctx, const docker::Client& docker,
                                               const std::string& name) {
  docker::Invocation inv;
  inv.args = docker::ContainerRecordArgs(name);
  auto out = docker.Run(ctx, inv);
  if (!out) return out.error();
  // Covers parsing and field access alike, so JSON of an unexpected shape becomes an error result
  // and no exception leaves the function.
  try {
    nlohmann::json all = nlohmann::json::parse(*out);
    if (!all.is_array() || all.size() != 1 || !all[0].is_object())
      return base::Error("container record: not one container");
    const nlohmann::json& c = all[0];
    ContainerRecord r;
    r.id = stringAt(c, "Id");
    // A missing key gives an empty object. An explicit null is harmless as well, because find on
    // it returns end().
    const nlohmann::json config = c.value("Config", nlohmann::json::object());
    const nlohmann::json state = c.value("State", nlohmann::json::object());
    if (auto labels = config.find("Labels"); labels != config.end() && labels->is_object())
      r.runner = stringAt(*labels, docker::kRunnerLabel);
    if (auto env = config.find("Env"); env != config.end() && env->is_array()) {
      for (const auto& e : *env) {
        if (!e.is_string()) continue;
        const std::string& entry = e.get_ref<const std::string&>();
        // Split at the first "=" only, as values may contain more: "A=b=c" gives A the value
        // "b=c".
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) r.env[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
    }
    r.status = stringAt(state, "Status");
    if (auto code = state.find("ExitCode"); code != state.end() && code->is_number_integer())
      r.exit_code = code->get<int64_t>();
    r.started_at = timeOf(state, "StartedAt");
    r.finished_at = timeOf(state, "FinishedAt");
    // The ID becomes an argument of later docker commands, so only lower-case hex digits are
    // accepted.
    if (r.id.empty() || r.id.find_first_not_of("0123456789abcdef") != std::string::npos)
      return base::Errorf("container record: unexpected ID %q", r.id);
    return r;
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("container record: %s", e.what());
  }
}

base::Error Runner::Adopt(const base::Context& ctx, const std::string& workspace, OutputFunc out,
                          const AdoptedJob& job) {
  LogFeed feed(std::move(out), Marks);
  // The sink's callback refers to feed, so feed must be declared first and outlive it.
  LogSink sink([&feed](std::string_view line) { feed.line(line); }, job.payload.Mask);
  // Held until the job is done with them, its clean-up included.
  auto claim = claimNames(shared_.Names, jobObjects(job.payload.Job, workspace), ID);
  // Returning here leaves the container alone, since followContainer, which sets up its removal,
  // has not run yet.
  if (!claim) return claim.error();
  base::Error job_err = followContainer(ctx, sink, feed, job);
  // Runs whatever followContainer returned, a failure or the job being left running included.
  return afterContainer(ctx, sink, workspace, std::move(job_err), job.payload);
}

// Follows the log until the container ends, then asks for its exit code. A cancelled ctx is
// checked before a docker failure is reported, because cancelling makes those commands fail too
// and must not look like a failed adoption.
base::Error Runner::followContainer(const base::Context& ctx, LogSink& sink, LogFeed& feed,
                                    const AdoptedJob& job) {
  const std::string& id = job.container.id;
  {
    base::WriterLock lock(mu_);
    ran_image_ = job.started.image;
    ran_container_ = job.started.container;
  }
  // On every way out the container goes, by its ID, then the services;
  // unless the job is left running once more.
  ContainerRemoval removal(
      Docker, job.started.container,
      StopStartedServices(Docker, job.started.network, job.started.network_id, job.started.services));
  removal.ownID(id);

  // The daemon's log is read from the last mark the server has on; the
  // lines between that mark and the server's end are read again and
  // dropped.
  const OutputMark from = job.resume.mark.value_or(OutputMark{job.started.log_start, 0, 0});
  // With a mark at log position 1000 and 1200 acknowledged, 200 are skipped. Without a mark,
  // reading starts at log_start with both stream positions at 0.
  if (job.resume.acked > from.log) feed.skip(job.resume.acked - from.log);
  feed.start(from.out, from.err);

  docker::Invocation inv;
  if (job.container.status == "created") {
    // Created by the client the stop ended before it could start it.
    inv.args = docker::StartArgs(id);
    if (auto started = Docker.Run(ctx, inv); !started) {
      if (ctx.Done()) return base::Errorf("container ended with an error: %w", ctx.Err());
      return adoptionFailed(base::Errorf("docker start: %w", started.error()));
    }
  }

  // A child context lets Leave end the log command alone, while ctx stays alive and still shows
  // whether the job itself was cancelled.
  auto [follow_ctx, stop_follow] = base::CancelOnExit::Wrap(base::Context::WithCancel(ctx));
  base::Registration leaving = Leave.OnDone([&stop = stop_follow] { stop(); });
  inv.args = docker::LogsFollowArgs(id);
  inv.stream = [&sink, &feed](std::string_view bytes) { feed.container(sink, StreamKind::out, bytes); };
  inv.stream_err = [&sink, &feed](std::string_view bytes) { feed.container(sink, StreamKind::err, bytes); };
  auto followed = Docker.RunToExit(follow_ctx, inv);
  // The callback refers to the local stop_follow, and its work is over once the command has
  // returned.
  leaving.Reset();
  // Cancellation wins over leaving: with both set, the container is not kept.
  if (Leave.Done() && !ctx.Done()) {
    // Not flushed, as in runContainer.
    removal.keep();
    return LeftRunning();
  }
  sink.flush();
  if (ctx.Done()) return base::Errorf("container ended with an error: %w", ctx.Err());
  // First the case that the command gave no exit status, then the case that it ended with a
  // failing one.
  if (!followed) return adoptionFailed(base::Errorf("docker logs: %w", followed.error()));
  if (auto err = docker::ExitError(inv, *followed); !err.ok())
    return adoptionFailed(base::Errorf("docker logs: %w", err));

  // A fresh Invocation, because inv still carries the stream callbacks that feed the job log. The
  // status is asked for now, since job.container was recorded before the container ended.
  docker::Invocation wait;
  wait.args = docker::WaitArgs(id);
  auto waited = Docker.Run(ctx, wait);
  if (ctx.Done()) return base::Errorf("container ended with an error: %w", ctx.Err());
  if (!waited) return adoptionFailed(base::Errorf("docker wait: %w", waited.error()));
  std::string_view text = base::TrimSpace(*waited);
  int64_t code = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  // The whole answer must be a number: "137" is accepted, while "12x" stops at the x and an empty
  // answer sets ec.
  if (ec != std::errc() || end != text.data() + text.size())
    return adoptionFailed(base::Errorf("docker wait: unexpected answer %q", text));
  // The job's own failure, so it goes out without AdoptionFailedDetail.
  if (code != 0) return base::Errorf("container ended with an error: exit status %d", code);
  return base::Error();
}

}  // namespace vantrel::runner
