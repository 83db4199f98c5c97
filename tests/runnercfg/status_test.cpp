#include "runnercfg/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sys/fs.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runnercfg {
namespace {

// Only the workspaces the clean-up moved aside count, with the sizes of
// the files in them; a live workspace, a link's target and a missing
// work directory do not.
TEST(StatusTest, StaleWorkCountsMovedAsideWorkspaces) {
  VANTREL_SKIP_ON_WINDOWS("makes a symbolic link");
  testutil::TempDir tmp("vantrel-status-");
  const std::string data = tmp.path();
  EXPECT_EQ(MeasureStaleWork(data).Count, 0);
  const std::string work = sys::JoinPath(data, "work");
  ASSERT_TRUE(sys::MkdirAll(work + "/7/src", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(work + "/7/src/live", std::string(100, 'x'), 0644).ok());
  ASSERT_TRUE(sys::MkdirAll(work + "/8.stale-1/a/b", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(work + "/8.stale-1/a/b/f", std::string(1000, 'x'), 0644).ok());
  ASSERT_TRUE(sys::WriteFile(work + "/8.stale-1/g", std::string(24, 'x'), 0644).ok());
  ASSERT_TRUE(sys::MkdirAll(work + "/9.stale-2", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(data + "/big", std::string(5000, 'x'), 0644).ok());
  std::filesystem::create_symlink(data + "/big", work + "/9.stale-2/link");
  StaleWork got = MeasureStaleWork(data);
  EXPECT_EQ(got.Count, 2);
  EXPECT_EQ(got.Bytes, 1024);
  Status st;
  st.Stale = got;
  EXPECT_EQ(ToJSON(st)["stale_work"].dump(), R"({"count":2,"bytes":1024})");
}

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
