#include "runner/exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

class ExecTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  void TearDown() override {
#if defined(_WIN32)
    ASSERT_FALSE(base::RemoveAll(dir_));  // takes read-only entries too
#else
    ::chmod(dir_.c_str(), 0755);
    std::string cmd = "chmod -R u+rwx " + dir_ + " 2>/dev/null; rm -rf " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
#endif
  }
  testutil::TempDir tmp_{"vantrel-exec-"};
  std::string dir_;
};

TEST_F(ExecTest, ExecOutReturnsStdoutOrTrimmedStderr) {
  VANTREL_SKIP_ON_WINDOWS("runs /bin/sh and git");
  auto out = execOut(base::Context::Background(), "sh", {"-c", "echo out; echo err >&2"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "out\n");
  auto failed = execOut(base::Context::Background(), "sh", {"-c", "echo out; echo '  bad thing \n' >&2; exit 2"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "bad thing");
  auto quiet = execOut(base::Context::Background(), "sh", {"-c", "exit 7"});
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error().Message(), "exit status 7");
  auto git = execOut(base::Context::Background(), "", {"--version"});
  ASSERT_TRUE(git.ok()) << git.error().Message();
  EXPECT_EQ(git->rfind("git version ", 0), 0u);
}

TEST_F(ExecTest, ClearWorkDirRemovesReadOnlyTreesAndKeepsLinkTargets) {
  std::string ws = dir_ + "/work/7";
  ASSERT_FALSE(base::MkdirAll(ws + "/locked/deeper", 0755));
  ASSERT_FALSE(base::WriteFile(ws + "/locked/deeper/f", "x", 0644));
  ASSERT_FALSE(base::MkdirAll(dir_ + "/outside", 0755));
  ASSERT_FALSE(base::WriteFile(dir_ + "/outside/keep", "x", 0644));
#if defined(_WIN32)
  // Making a link takes a privilege there; a read-only file cannot be
  // deleted as it is.
  ASSERT_EQ(::chmod((ws + "/locked/deeper/f").c_str(), 0444), 0);
#else
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (ws + "/link").c_str()), 0);
#endif
  ASSERT_EQ(::chmod((ws + "/locked/deeper").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((ws + "/locked").c_str(), 0555), 0);
  // As root, permissions do not stop removal; the point here is that the
  // tree goes and the link's target stays.
  ASSERT_FALSE(clearWorkDir(ws));
  EXPECT_FALSE(std::filesystem::exists(ws));
  EXPECT_EQ(*base::ReadFile(dir_ + "/outside/keep"), "x");
  EXPECT_FALSE(clearWorkDir(dir_ + "/never-there"));
}

}  // namespace
}  // namespace vantrel::runner
