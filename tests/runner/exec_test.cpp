#include "runner/exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"

namespace vantrel::runner {
namespace {

class ExecTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-exec-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    std::string cmd = "chmod -R u+rwx " + dir_ + " 2>/dev/null; rm -rf " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(ExecTest, ExecOutReturnsStdoutOrTrimmedStderr) {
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
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (ws + "/link").c_str()), 0);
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
