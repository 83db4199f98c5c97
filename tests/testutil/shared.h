#pragma once

// A runner::Shared of one test's own: a Docker client of `program` for the
// runner `runner_id` over `procs` (a testutil::FakeProcesses, or the real
// processes for tests against the daemon) and registries of its own.
// Passes as the runner::Shared it holds; `procs` must outlive it. Jobs
// that are to keep out of each other's way as one service's do share one.

#include <string>

#include "runner/docker/client.h"
#include "runner/shared.h"
#include "sys/process_runner.h"

namespace vantrel::testutil {

class TestShared {
 public:
  TestShared(const std::string& program, const std::string& runner_id, const sys::ProcessRunner& procs)
      : docker_(program, runner_id, procs), shared_{docker_, procs, claims_, builds_, leases_} {}
  TestShared(const TestShared&) = delete;
  TestShared& operator=(const TestShared&) = delete;

  operator const runner::Shared&() const { return shared_; }
  const runner::Shared& Get() const { return shared_; }
  const runner::docker::Client& Docker() const { return docker_; }
  runner::imagebuild::Builds& Builds() { return builds_; }
  runner::cache::CacheLeases& Leases() { return leases_; }

 private:
  runner::docker::Client docker_;
  runner::Claims claims_;
  runner::imagebuild::Builds builds_;
  runner::cache::CacheLeases leases_;
  runner::Shared shared_;
};

}  // namespace vantrel::testutil
