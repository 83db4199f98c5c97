#pragma once

// Test helpers for tests that need the Docker daemon. They skip with a
// clear message where no daemon answers, and fail instead when
// VANTREL_REQUIRE_DOCKER=1 (as CI sets it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "sys/process.h"

namespace vantrel::testutil {

// The offline image built by tests/testimages/build.
inline constexpr const char* kBusyboxImage = "vantrel-test/busybox:latest";

inline bool DockerRequired() {
  const char* v = std::getenv("VANTREL_REQUIRE_DOCKER");
  return v != nullptr && std::string(v) == "1";
}

// Empty when the daemon answers and the test image exists, else the reason.
inline std::string DockerUnavailableReason() {
  sys::Command cmd;
  cmd.program = "docker";
  cmd.args = {"image", "inspect", kBusyboxImage};
  cmd.env = sys::Environ();
  cmd.merge_output = true;
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
  auto r = sys::Run(ctx, cmd);
  cancel();
  if (!r.ok()) return "docker client not runnable: " + r.error().Message();
  if (!r->ok()) return "docker daemon or test image unavailable (run tests/testimages/build): " + r->out;
  return "";
}

// Runs the real client with `args` under a generous limit; a client that
// cannot start fails the calling test.
inline sys::Exit RunDocker(const std::vector<std::string>& args) {
  sys::Command cmd;
  cmd.program = "docker";
  cmd.args = args;
  cmd.env = sys::Environ();
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
  auto exit = sys::Run(ctx, cmd);
  cancel();
  EXPECT_TRUE(exit.ok()) << exit.error().Message();
  return exit ? *exit : sys::Exit{};
}

}  // namespace vantrel::testutil

// Skips the test (or fails it under VANTREL_REQUIRE_DOCKER=1) when Docker
// is not usable.
#define VANTREL_REQUIRE_DOCKER()                                          \
  do {                                                                    \
    std::string reason_ = ::vantrel::testutil::DockerUnavailableReason(); \
    if (!reason_.empty()) {                                               \
      if (::vantrel::testutil::DockerRequired()) FAIL() << reason_;       \
      GTEST_SKIP() << reason_;                                            \
    }                                                                     \
  } while (0)
