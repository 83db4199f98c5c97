// The gate between preset builds and the dangling-image prune, with an
// in-process stand-in Docker client that records every call and can hold
// one kind of call until the test lets it go.

#include "runner/imagebuild/buildgate.h"

#include <gtest/gtest.h>

#include <thread>

#include "runner/docker/docker.h"
#include "runner/imagebuild/presetbuild.h"
#include "testutil/fake_processes.h"

namespace vantrel::runner::imagebuild {
namespace {

constexpr std::chrono::seconds kAge{90};

class BuildGateTest : public testing::Test {
 protected:
  // A client whose calls beginning with `hold` wait for Release(); an
  // image inspection finds nothing, everything else succeeds.
  std::string fake(const std::string& hold) {
    using testutil::ProcessAnswer;
    procs_.On("docker", {hold}, {ProcessAnswer::Held()})
        .On("docker", {"image", "inspect"}, {ProcessAnswer::Exit(1, "", "No such image")})
        .On("docker", {}, {ProcessAnswer::Exit(0)});
    return "docker";
  }
  // The first two arguments of each call, in order.
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const auto& c : procs_.Calls()) out.push_back(c.args.at(0) + " " + c.args.at(1));
    return out;
  }

  testutil::FakeProcesses procs_;
  docker::Client docker_{"docker", "r", procs_};
  Builds builds_;
};

TEST_F(BuildGateTest, PruneRunsOnlyWhileNoBuildIsInProgress) {
  fake("none");
  {
    auto pass = enterBuild(base::Context::Background(), builds_.Gate);
    ASSERT_TRUE(pass.ok());
    auto second = enterBuild(base::Context::Background(), builds_.Gate);  // builds run side by side
    ASSERT_TRUE(second.ok());
    pass->Release();
    base::Error err = PruneDanglingImages(base::Context::Background(), docker_, builds_.Gate, kAge);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Message(), "image prune: skipped while a preset build is in progress");
    EXPECT_TRUE(log().empty());
  }
  base::Error err = PruneDanglingImages(base::Context::Background(), docker_, builds_.Gate, kAge);
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(log(), (std::vector<std::string>{"image prune"}));
  // Only images older than the age given.
  EXPECT_EQ(procs_.Calls().back().args, docker::ImagePruneArgs(kAge));
}

TEST(DanglingImageAgeTest, ConfiguredSecondsOrTheDefault) {
  struct Case {
    int64_t configured;
    std::chrono::seconds want;
  } cases[] = {
      {0, kDanglingImageAge},
      {-5, kDanglingImageAge},
      {1, std::chrono::seconds(1)},
      {7200, std::chrono::seconds(7200)},
  };
  for (const auto& c : cases) EXPECT_EQ(DanglingImageAge(c.configured), c.want) << c.configured;
}

TEST_F(BuildGateTest, PruneSkippedWhileAPresetBuildRuns) {
  fake("build");
  images::Preset preset;
  preset.Name = "vantrel-test/gate";
  preset.Dockerfile = "FROM scratch\n";
  base::Result<EnsuredImage> built = base::Error("not run");
  std::thread builder([&] { built = Ensure(base::Context::Background(), docker_, builds_, preset); });
  ASSERT_TRUE(procs_.WaitHeld(1));  // the build is running
  base::Error err = PruneDanglingImages(base::Context::Background(), docker_, builds_.Gate, kAge);
  procs_.Release();
  builder.join();
  ASSERT_TRUE(built.ok()) << built.error().Message();
  EXPECT_TRUE(built->Built);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "image prune: skipped while a preset build is in progress");
  EXPECT_EQ(log(), (std::vector<std::string>{"image inspect", "build --force-rm"}));
  // Once the build is done the prune runs again.
  EXPECT_TRUE(PruneDanglingImages(base::Context::Background(), docker_, builds_.Gate, kAge).ok());
}

TEST_F(BuildGateTest, BuildsWaitForARunningPruneAndACancelledWaitEnters) {
  fake("image");  // holds inside "image prune" (and inspections)
  base::Error pruned = base::Error("not run");
  std::thread pruner(
      [&] { pruned = PruneDanglingImages(base::Context::Background(), docker_, builds_.Gate, kAge); });
  ASSERT_TRUE(procs_.WaitHeld(1));  // the prune is running

  // A second prune meanwhile is skipped.
  base::Error second = PruneDanglingImages(base::Context::Background(), docker_, builds_.Gate, kAge);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.Message(), "image prune: skipped while another prune runs");

  // A build whose job ends while it waits leaves without entering.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Result<BuildPass> cancelled = base::Error("not run");
  std::thread waiter([&, ctx = ctx] { cancelled = enterBuild(ctx, builds_.Gate); });
  cancel();
  waiter.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().Is(base::Canceled()));

  // A build that waits enters once the prune is done.
  bool entered_after_prune = false;
  std::thread builder([&] {
    auto pass = enterBuild(base::Context::Background(), builds_.Gate);
    // The prune's client has returned: it is no longer held.
    entered_after_prune = pass.ok() && procs_.Held() == 0;
  });
  procs_.Release();
  pruner.join();
  builder.join();
  EXPECT_TRUE(pruned.ok()) << pruned.Message();
  EXPECT_TRUE(entered_after_prune);
}

}  // namespace
}  // namespace vantrel::runner::imagebuild
