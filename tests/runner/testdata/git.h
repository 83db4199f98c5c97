#pragma once

// Runs the real git for a test's own repositories.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "sys/process.h"

namespace vantrel::runner::fixture {

// Runs git with `args` in the test's environment; a failure fails the
// test with git's standard error. Returns git's standard output.
inline std::string Git(std::vector<std::string> args) {
  sys::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.env = sys::Environ();
  auto r = sys::Run(base::Context::Background(), cmd);
  EXPECT_TRUE(r.ok() && r->ok()) << (r.ok() ? r->err : r.error().Message());
  return r.ok() ? r->out : "";
}

}  // namespace vantrel::runner::fixture
