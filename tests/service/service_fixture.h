#pragma once

// What the job life-cycle and loop tests share: a fake forge, a fake
// docker and git answering as for a job that passes, a payload, and the
// JSON form of one for the job request.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "runner/docker/runnerid.h"
#include "runner/remote.h"
#include "service/deps.h"
#include "service/metrics/metrics.h"
#include "testutil/fake_forge.h"
#include "testutil/fake_processes.h"
#include "testutil/shared.h"
#include "testutil/temp_dir.h"

namespace vantrel::service {

inline constexpr const char* kForgeURL = "https://forge.test";
inline constexpr const char* kToken = "runner-token-1234";

inline bool PathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

inline config::Config FakeConfig(const std::string& work_dir) {
  config::Config cfg;
  cfg.url = kForgeURL;
  cfg.token = kToken;
  cfg.docker = "docker";
  cfg.git = "git";
  cfg.work_dir = work_dir;
  cfg.concurrency = 1;
  return cfg;
}

// The service's Deps over what `forge` holds beside the protocol; it
// must not outlive `forge`.
inline Deps DepsOf(testutil::FakeForge& forge) {
  return Deps{forge.Cfg(), forge.Log(), forge.Jobs(), forge.Stale(), [&forge] { return forge.Settings(); }};
}
// What the jobs of a service share, over `procs`, for the runner of `cfg`:
// a Docker client with the runner id `run` gives it.
class FakeShared : public testutil::TestShared {
 public:
  FakeShared(const config::Config& cfg, const sys::ProcessRunner& procs)
      : TestShared(cfg.docker, runner::docker::RunnerID(cfg.url, cfg.work_dir), procs) {}
};

inline runner::RemotePayload FakePayload(int64_t id) {
  runner::RemotePayload p;
  p.JobID = id;
  p.PipelineID = 3;
  p.RepoID = 4;
  p.Job.ID = id;
  p.Job.Name = "build";
  p.Job.Image = "busybox:latest";
  p.CloneURL = std::string(kForgeURL) + "/org/repo.git";
  p.SHA = "0123456789abcdef0123456789abcdef01234567";
  p.Script = "echo hello\n";
  return p;
}

inline std::string PayloadJSON(int64_t id) {
  nlohmann::json j = {{"job_id", id},
                      {"clone_url", std::string(kForgeURL) + "/org/repo.git"},
                      {"sha", "0123456789abcdef0123456789abcdef01234567"},
                      {"script", "echo hello\n"},
                      {"job", {{"ID", id}, {"Name", "build"}, {"Image", "busybox:latest"}}}};
  return j.dump();
}

// The docker and git of a host where every step succeeds: the image is
// there, no container holds the job's names, the clone and checkout work
// and `run` answers with `run` (the job container's client).
inline void AnswerAsHealthyHost(testutil::FakeProcesses& procs, testutil::ProcessAnswer run) {
  using testutil::ProcessAnswer;
  procs.On("docker", {"image", "inspect"}, {ProcessAnswer::Exit(0, "sha256:1111\nbusybox@sha256:2222\n")})
      .On("docker", {"container", "inspect"}, {ProcessAnswer::Exit(1, "", "Error: No such container")})
      .On("docker", {"run"}, {std::move(run)})
      .On("docker", {"image", "prune"}, {ProcessAnswer::Exit(0)})
      .On("docker", {"rm"}, {ProcessAnswer::Exit(0)})
      .On("git", {"clone"}, {ProcessAnswer::Exit(0)})
      .On("git", {"-C"}, {ProcessAnswer::Exit(0)});
}

// The fields of the job's final reports, in order.
inline std::vector<std::pair<std::string, std::string>> Reports(const testutil::FakeForge& forge) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : forge.Calls(testutil::ForgeCall::kFinish)) out.emplace_back(c.status, c.message);
  return out;
}

}  // namespace vantrel::service
