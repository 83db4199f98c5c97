// The gate between preset builds and the dangling-image prune, with a
// stand-in Docker client that logs every call and can be held inside a
// call until the test lets it go.

#include "runner/buildgate.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "sys/fs.h"
#include "base/strings.h"
#include "runner/presetbuild.h"
#include "testutil/temp_dir.h"
#endif

namespace vantrel::runner {
namespace {

#if !defined(_WIN32)

class BuildGateTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    for (const char* fifo : {"/reached", "/release"}) ASSERT_EQ(::mkfifo((dir_ + fifo).c_str(), 0600), 0);
    // Opened for reading and writing so that neither side blocks on open.
    reached_ = ::open((dir_ + "/reached").c_str(), O_RDWR);
    release_ = ::open((dir_ + "/release").c_str(), O_RDWR);
    ASSERT_GE(reached_, 0);
    ASSERT_GE(release_, 0);
  }
  void TearDown() override {
    ::close(reached_);
    ::close(release_);
    ASSERT_FALSE(sys::RemoveAll(dir_));
  }

  // A client that logs "<args> start" and "<args> end" around each call;
  // a call whose first word is `hold` signals "reached" and waits for a
  // line on "release" in between. An image inspection finds nothing.
  std::string fake(const std::string& hold) {
    std::string path = dir_ + "/docker";
    std::string script = "#!/bin/sh\nD='" + dir_ + "'\necho \"$1 $2 start\" >> \"$D/log\"\n" +
                         "if [ \"$1\" = '" + hold + "' ]; then\n"
                         "  echo reached > \"$D/reached\"; read l < \"$D/release\"\nfi\n"
                         "echo \"$1 $2 end\" >> \"$D/log\"\n"
                         "[ \"$1\" = image ] && [ \"$2\" = inspect ] && exit 1\n"
                         "exit 0\n";
    EXPECT_FALSE(sys::WriteFile(path, script, 0755));
    return path;
  }
  void waitReached() {
    pollfd p{reached_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 300'000), 1);
    char buf[16];
    ASSERT_GT(::read(reached_, buf, sizeof buf), 0);
  }
  void release() { ASSERT_EQ(::write(release_, "go\n", 3), 3); }
  std::vector<std::string> log() {
    auto text = sys::ReadFile(dir_ + "/log");
    if (!text) return {};
    auto lines = base::Split(base::TrimSpace(*text), '\n');
    return lines;
  }

  testutil::TempDir tmp_{"vantrel-buildgate-"};
  std::string dir_;
  int reached_ = -1, release_ = -1;
};

TEST_F(BuildGateTest, PruneRunsOnlyWhileNoBuildIsInProgress) {
  std::string docker = fake("none");
  {
    auto pass = enterBuild(base::Context::Background());
    ASSERT_TRUE(pass.ok());
    auto second = enterBuild(base::Context::Background());  // builds run side by side
    ASSERT_TRUE(second.ok());
    pass->Release();
    base::Error err = PruneDanglingImages(base::Context::Background(), docker);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "image prune: skipped while a preset build is in progress");
    EXPECT_TRUE(log().empty());
  }
  base::Error err = PruneDanglingImages(base::Context::Background(), docker);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log(), (std::vector<std::string>{"image prune start", "image prune end"}));
}

TEST_F(BuildGateTest, PruneSkippedWhileAPresetBuildRuns) {
  std::string docker = fake("build");
  images::Preset preset;
  preset.Name = "vantrel-test/gate";
  preset.Dockerfile = "FROM scratch\n";
  base::Result<EnsuredImage> built = base::Error("not run");
  std::thread builder([&] { built = Ensure(base::Context::Background(), docker, preset); });
  waitReached();  // the build is running
  base::Error err = PruneDanglingImages(base::Context::Background(), docker);
  release();
  builder.join();
  ASSERT_TRUE(built.ok()) << built.error().Message();
  EXPECT_TRUE(built->Built);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "image prune: skipped while a preset build is in progress");
  EXPECT_EQ(log(), (std::vector<std::string>{"image inspect start", "image inspect end", "build --force-rm start",
                                             "build --force-rm end"}));
  // Once the build is done the prune runs again.
  EXPECT_FALSE(PruneDanglingImages(base::Context::Background(), docker));
}

TEST_F(BuildGateTest, BuildsWaitForARunningPruneAndACancelledWaitEnters) {
  std::string docker = fake("image");  // holds inside "image prune" (and inspections)
  base::Error pruned = base::Error("not run");
  std::thread pruner([&] { pruned = PruneDanglingImages(base::Context::Background(), docker); });
  waitReached();  // the prune is running

  // A second prune meanwhile is skipped.
  base::Error second = PruneDanglingImages(base::Context::Background(), docker);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.Message(), "image prune: skipped while another prune runs");

  // A build whose job ends while it waits leaves without entering.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Result<BuildPass> cancelled = base::Error("not run");
  std::thread waiter([&, ctx = ctx] { cancelled = enterBuild(ctx); });
  cancel();
  waiter.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().Is(base::Canceled()));

  // A build that waits enters once the prune is done.
  bool entered_after_prune = false;
  std::thread builder([&] {
    auto pass = enterBuild(base::Context::Background());
    entered_after_prune = pass.ok() && log().back() == "image prune end";
  });
  release();
  pruner.join();
  builder.join();
  EXPECT_FALSE(pruned) << pruned.Message();
  EXPECT_TRUE(entered_after_prune);
}

#else
constexpr const char* kGateSkip = "POSIX only: the stand-in Docker client is a /bin/sh script using FIFOs";
TEST(BuildGateTest, PruneRunsOnlyWhileNoBuildIsInProgress) { GTEST_SKIP() << kGateSkip; }
TEST(BuildGateTest, PruneSkippedWhileAPresetBuildRuns) { GTEST_SKIP() << kGateSkip; }
TEST(BuildGateTest, BuildsWaitForARunningPruneAndACancelledWaitEnters) { GTEST_SKIP() << kGateSkip; }
#endif

}  // namespace
}  // namespace vantrel::runner
