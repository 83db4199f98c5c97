#include "runner/exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "runnercfg/stale.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "testutil/fake_processes.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

class ExecTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  void TearDown() override {
#if defined(_WIN32)
    ASSERT_TRUE(sys::RemoveAll(dir_).ok());  // takes read-only entries too
#else
    ::chmod(dir_.c_str(), 0755);
    // The chmod pass comes first because, without root, rm cannot unlink entries of a directory
    // that lacks write permission, such as the 0555 ones a failed test leaves behind. The
    // semicolon discards chmod's status, so the check below sees only that of rm.
    std::string cmd = "chmod -R u+rwx " + dir_ + " 2>/dev/null; rm -rf " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
#endif
  }
  testutil::TempDir tmp_{"vantrel-exec-"};
  std::string dir_;
};

TEST_F(ExecTest, ExecOutReturnsStdoutOrTrimmedStderr) {
  using testutil::ProcessAnswer;
  testutil::FakeProcesses procs;
  procs.On("sh", {"ok"}, {ProcessAnswer::Exit(0, "out\n", "err\n")})
      .On("sh", {"bad"}, {ProcessAnswer::Exit(2, "out\n", "  bad thing \n\n")})
      .On("sh", {"quiet"}, {ProcessAnswer::Exit(7)})
      .On("git", {"--version"}, {ProcessAnswer::Exit(0, "git version 2.39.5\n")});
  auto out = execOut(base::Context::Background(), "sh", {"ok"}, procs);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "out\n");
  // On failure stdout is ignored and stderr, stripped at both ends, becomes the message: "  bad
  // thing \n\n" gives "bad thing".
  auto failed = execOut(base::Context::Background(), "sh", {"bad"}, procs);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "bad thing");
  // With nothing on stderr the message falls back to the exit status, here 7.
  auto quiet = execOut(base::Context::Background(), "sh", {"quiet"}, procs);
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error().Message(), "exit status 7");
  // No program named: git, with the runner's own environment.
  auto git = execOut(base::Context::Background(), "", {"--version"}, procs);
  ASSERT_TRUE(git.ok()) << git.error().Message();
  // The empty argument list still finds the call made with --version, so it does not ask for a
  // call without arguments.
  auto calls = procs.Calls("git", {});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env, sys::Environ());
  EXPECT_TRUE(procs.Unmatched().empty());
}

TEST_F(ExecTest, ExecOutRunsRealPrograms) {
  VANTREL_SKIP_ON_WINDOWS("runs /bin/sh and git");
  auto out = execOut(base::Context::Background(), "sh", {"-c", "echo out; echo '  bad thing \n' >&2; exit 2"},
                     sys::SystemProcesses());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "bad thing");
  auto git = execOut(base::Context::Background(), "", {"--version"}, sys::SystemProcesses());
  ASSERT_TRUE(git.ok()) << git.error().Message();
  EXPECT_EQ(git->rfind("git version ", 0), 0u);
}

TEST_F(ExecTest, ClearWorkDirRemovesReadOnlyTreesAndKeepsLinkTargets) {
  std::string ws = dir_ + "/work/7";
  ASSERT_TRUE(sys::MkdirAll(ws + "/locked/deeper", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(ws + "/locked/deeper/f", "x", 0644).ok());
  ASSERT_TRUE(sys::MkdirAll(dir_ + "/outside", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(dir_ + "/outside/keep", "x", 0644).ok());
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
  ASSERT_TRUE(clearWorkDir(ws).ok());
  EXPECT_FALSE(std::filesystem::exists(ws));
  EXPECT_EQ(*sys::ReadFile(dir_ + "/outside/keep"), "x");
  EXPECT_TRUE(clearWorkDir(dir_ + "/never-there").ok());
}

#if !defined(_WIN32)
// The body of the test below, as the user nobody in a child process.
void movedAsideChild(const std::string& ws) {
  auto check = [](bool ok, const std::string& what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what.c_str());
      std::_Exit(1);
    }
  };
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
  runnercfg::StaleTrees stale;
  std::string left;
  base::Error err = clearWorkDir(ws, nullptr, &left, &stale);
  check(err.ok(), err.Message());
  check(sys::IsNotExist(sys::TypeOf(ws).error()), "the workspace's name is free");
  const std::string prefix = ws + ".stale-";
  check(left.rfind(prefix, 0) == 0, "left names the moved tree: " + left);
  check(left.ends_with("/theirs/f"), "left names what stayed: " + left);
  // Measured once as it was moved: what stayed and nothing else.
  check(stale.Figure().Count == 1, "one tree recorded");
  check(stale.Figure().Bytes == 10, "its size: " + std::to_string(stale.Figure().Bytes));
  check(stale.Retry(base::Context::Background()).empty(), "still not removable");
  std::_Exit(0);
}
#endif

// A workspace holding a file of another user (as a job's root leaves it
// for a runner that is not root) is moved aside once all else in it is
// gone; the record measures it once and the log line names what stayed.
TEST_F(ExecTest, ClearWorkDirMovesWhatStaysAsideAndRecordsIt) {
#if defined(_WIN32)
  VANTREL_SKIP_ON_WINDOWS("POSIX owners");
#else
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  const std::string work = dir_ + "/work";
  const std::string ws = work + "/9";
  ASSERT_TRUE(sys::MkdirAll(ws + "/theirs", 0755).ok());
  ASSERT_TRUE(sys::MkdirAll(ws + "/mine/deeper", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(ws + "/theirs/f", std::string(10, 'x'), 0644).ok());
  ASSERT_TRUE(sys::WriteFile(ws + "/mine/deeper/g", std::string(99, 'x'), 0644).ok());
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  for (const char* p : {"", "/9", "/9/mine", "/9/mine/deeper", "/9/mine/deeper/g"})
    ASSERT_EQ(::chown((work + p).c_str(), 65534, 65534), 0) << p;
  EXPECT_EXIT(movedAsideChild(ws), testing::ExitedWithCode(0), "");
#endif
}

// A tree that is all the runner's needs no hand-back; one entry of another
// user's anywhere (a link too) does.
TEST_F(ExecTest, ForeignInTreeFindsAnotherUsersEntry) {
#if defined(_WIN32)
  VANTREL_SKIP_ON_WINDOWS("POSIX owners");
#else
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  std::string ws = dir_ + "/ws";
  ASSERT_TRUE(sys::MkdirAll(ws + "/a/b", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(ws + "/a/b/f", "x", 0644).ok());
  ASSERT_EQ(::symlink("/etc", (ws + "/a/link").c_str()), 0);
  EXPECT_FALSE(foreignInTree(ws));
  // Exactly one entry is foreign at a time: a nested file, a link, a directory and, with the empty
  // path, the root of the tree. Each is given back before the next, so no earlier one can cause
  // the match. lchown changes the link itself and leaves /etc alone.
  for (const char* path : {"/a/b/f", "/a/link", "/a", ""}) {
    ASSERT_EQ(::lchown((ws + path).c_str(), 65534, 65534), 0) << path;
    EXPECT_TRUE(foreignInTree(ws)) << path;
    ASSERT_EQ(::lchown((ws + path).c_str(), 0, 0), 0) << path;
  }
  EXPECT_FALSE(foreignInTree(ws));
#endif
}

}  // namespace
}  // namespace vantrel::runner
