#include "runnercfg/status.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::runnercfg {
namespace {

// The client's flavour and the limits its daemon ignores are part of the
// docker object, after the fields it always had.
TEST(StatusTest, DockerObjectNamesTheClientAndIgnoredLimits) {
  Status st;
  st.Docker.Reachable = true;
  st.Docker.Client = "podman";
  st.Docker.LimitsNotEnforced = {"cpus", "pids_limit"};
  EXPECT_EQ(ToJSON(st)["docker"].dump(),
            R"({"reachable":true,"client":"podman","limits_not_enforced":["cpus","pids_limit"]})");
}

}  // namespace
}  // namespace vantrel::runnercfg
