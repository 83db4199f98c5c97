#include "runnercfg/cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "base/strings.h"
#include "runner/docker/client.h"
#include "runner/docker/docker.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "testutil/docker.h"
#include "testutil/fake_processes.h"
#include "testutil/mtime.h"
#include "testutil/step_clock.h"
#include "testutil/temp_dir.h"

namespace vantrel::runnercfg {
namespace {

using namespace std::chrono_literals;

using FakeClock = testutil::StepClock;

// Records a finished job per image, first image used first.
void useImages(Tracker& tracker, const std::vector<std::string>& images) {
  int64_t id = 1;
  for (const auto& image : images) {
    JobInfo job;
    job.ID = id;
    job.Image = image;
    tracker.Start(job);
    tracker.Finish(id++, "success");
  }
}

Settings settingsWith(int64_t max_images, bool prune_dangling, int64_t prune_cache_gb) {
  Settings s = Defaults(1);
  s.MaxImages = max_images;
  s.PruneDangling = prune_dangling;
  s.PruneCacheGB = prune_cache_gb;
  return s;
}

class CleanupTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    cache_ = dir_ + "/cache";
  }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(dir_).ok()); }

  // A repository cache folder holding one sparse file of `gib` GiB.
  void cacheFolder(const std::string& name, uint64_t gib) {
    std::string file = cache_ + "/" + name + "/default/f";
    ASSERT_TRUE(sys::MkdirAll(sys::Dir(file), 0755).ok());
    ASSERT_TRUE(sys::WriteFile(file, "", 0644).ok());
    std::filesystem::resize_file(file, gib << 30);
  }

  // The clean-up with `docker`, this test's build gate and cache leases,
  // and `dangling_age`.
  std::vector<std::string> cleanup(const runner::docker::Client& docker, Tracker& tracker,
                                   const Settings& settings, std::chrono::seconds dangling_age = 0s,
                                   base::DeadlineClock::duration limit = kCleanupLimit) {
    return Cleanup(base::Context::Background(), docker, gate_, dangling_age, tracker, leases_, cache_,
                   settings, limit);
  }

  testutil::TempDir tmp_{"vantrel-cleanup-"};
  std::string dir_;
  std::string cache_;
  runner::imagebuild::BuildGate gate_;
  runner::cache::CacheLeases leases_;
};

// A client whose image operations record their calls; removal fails for
// "broken".
struct FakeOps {
  std::vector<std::string> calls;
  bool prune_ok = true;
  testutil::FakeProcesses procs;
  runner::docker::Client docker{"docker", "r", procs};
  FakeOps() {
    using testutil::ProcessAnswer;
    procs.On("docker", {"image", "rm"}, {ProcessAnswer::Computed([this](const sys::Command& cmd) {
               const std::string& image = cmd.args.back();
               calls.push_back("rm " + image);
               return image == "broken" ? ProcessAnswer::Exit(1, "", "Error: conflict: image is being used\n")
                                        : ProcessAnswer::Exit(0);
             })});
    procs.On("docker", {"image", "prune"}, {ProcessAnswer::Computed([this](const sys::Command&) {
               calls.push_back("prune");
               return prune_ok
                          ? ProcessAnswer::Exit(0)
                          : ProcessAnswer::Exit(
                                1, "", "Error response from daemon: a prune operation is already running\n");
             })});
  }
  const runner::docker::Client& ops() const { return docker; }
};

TEST_F(CleanupTest, ImageStepsReportWhatSucceeded) {
  struct Case {
    std::string name;
    int64_t max_images;
    bool prune_dangling;
    bool prune_ok;
    std::vector<std::string> calls;
    std::vector<std::string> actions;
  } cases[] = {
      {"keeps the most recent", 2, false, true, {"rm broken", "rm alpine"}, {"image rm alpine"}},
      {"all kept", 5, false, true, {}, {}},
      {"prune", 3, true, true, {"rm alpine", "prune"}, {"image rm alpine", "image prune"}},
      {"failed prune", 3, true, false, {"rm alpine", "prune"}, {"image rm alpine"}},
      {"negative keeps none",
       -3,
       false,
       true,
       {"rm node:20", "rm golang", "rm broken", "rm alpine"},
       {"image rm node:20", "image rm golang", "image rm alpine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker tracker{FakeClock()};
    useImages(tracker, {"alpine", "broken", "golang", "node:20"});
    FakeOps fake;
    fake.prune_ok = c.prune_ok;
    auto actions = cleanup(fake.ops(), tracker, settingsWith(c.max_images, c.prune_dangling, 0));
    EXPECT_EQ(fake.calls, c.calls);
    EXPECT_EQ(actions, c.actions);
    // Stale images were handed out once: a second clean-up removes none.
    fake.calls.clear();
    cleanup(fake.ops(), tracker, settingsWith(c.max_images, false, 0));
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST_F(CleanupTest, MissingOperationsCountAsFailures) {
  Tracker tracker{FakeClock()};
  useImages(tracker, {"alpine", "golang"});
  // A client that no operation reaches: every start fails.
  testutil::FakeProcesses none;
  runner::docker::Client unreachable("docker", "r", none);
  EXPECT_TRUE(cleanup(unreachable, tracker, settingsWith(1, true, 0)).empty());
}

TEST_F(CleanupTest, CacheIsPrunedToItsLimitAndUntouchedWithoutOne) {
  struct Case {
    int64_t prune_cache_gb;
    std::vector<std::string> actions;
  } cases[] = {
      {0, {}},
      {3, {"cache rm 17"}},
      {5, {}},
      {int64_t{1} << 40, {}},  // far beyond any disk; the byte count must not wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prune_cache_gb);
    cacheFolder("17", 2);
    cacheFolder("42", 2);
    ASSERT_TRUE(testutil::SetModTime(cache_ + "/17", 1704067200));
    Tracker tracker{FakeClock()};
    FakeOps fake;
    EXPECT_EQ(cleanup(fake.ops(), tracker, settingsWith(20, false, c.prune_cache_gb)), c.actions);
    EXPECT_EQ(std::filesystem::exists(cache_ + "/17"), c.actions.empty());
    EXPECT_TRUE(std::filesystem::exists(cache_ + "/42"));
    ASSERT_TRUE(sys::RemoveAll(cache_).ok());
  }
}

// A client whose image removal hangs until it is stopped and whose prune
// records the context it runs under, for `saw`.
class SlowRemoval final : public sys::ProcessRunner {
 public:
  explicit SlowRemoval(base::Error& saw) : saw_(saw) {}
  base::Result<sys::Exit> Run(const base::Context& ctx, const sys::Command& cmd) const override {
    if (cmd.args.size() >= 2 && cmd.args[1] == "prune") {
      saw_ = ctx.Err();
      sys::Exit refused;
      refused.code = ctx.Done() ? 1 : 0;
      return refused;
    }
    // A client that hangs until it is stopped.
    sys::Command slow;
#if defined(_WIN32)
    // No sleep program there: the shell spins until it is stopped.
    slow.program = "cmd.exe";
    slow.args = {"/d", "/c", "for /l %i in (0,0,1) do @rem"};
#else
    slow.program = "sleep";
    slow.args = {"60"};
#endif
    return sys::Run(ctx, slow);
  }
  base::Result<std::string> LookPath(std::string_view name,
                                     std::optional<std::string_view> path) const override {
    return sys::LookPath(name, path);
  }

 private:
  base::Error& saw_;
};

TEST_F(CleanupTest, TheTimeLimitStopsAStepAndIsSharedByTheRest) {
  Tracker tracker{FakeClock()};
  useImages(tracker, {"slow", "alpine"});
  cacheFolder("17", 2);
  base::Error prune_saw;
  SlowRemoval procs(prune_saw);
  runner::docker::Client docker("docker", "r", procs);
  auto actions = cleanup(docker, tracker, settingsWith(1, true, 1), 0s, 300ms);
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(prune_saw.Is(base::DeadlineExceeded())) << prune_saw.Message();
  EXPECT_TRUE(std::filesystem::exists(cache_ + "/17"));
}

// Runs the real Docker client with `args`; the exit, or the start error.
base::Result<sys::Exit> docker(std::vector<std::string> args, std::string input = "") {
  sys::Command cmd;
  cmd.program = "docker";
  cmd.args = std::move(args);
  cmd.env = sys::Environ();
  cmd.stdin_data = std::move(input);
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 120s);
  auto exit = sys::Run(ctx, cmd);
  cancel();
  return exit;
}

bool imageExists(const std::string& ref) {
  auto exit = docker({"image", "inspect", "--format", "{{.Id}}", ref});
  return exit.ok() && exit->ok();
}

// The real client, as the job life cycle runs it, but every prune only
// touches images carrying the test's own label, so that other users of
// the daemon keep their dangling images. When `pruned` is given, the
// prune's report (its list of deleted images) goes there, and its error
// text to `prune_error`. The daemon refuses a prune while another one
// runs, and the runners and tests on it prune often: a refused prune is
// made again a few times, a moment later, before its refusal stands.
class LabelledPrunes final : public sys::ProcessRunner {
 public:
  explicit LabelledPrunes(std::string label, std::string* pruned = nullptr,
                          std::string* prune_error = nullptr)
      : label_(std::move(label)), pruned_(pruned), prune_error_(prune_error) {}
  base::Result<sys::Exit> Run(const base::Context& ctx, const sys::Command& cmd) const override {
    const sys::ProcessRunner& real = sys::SystemProcesses();
    if (cmd.args.size() < 2 || cmd.args[0] != "image" || cmd.args[1] != "prune") return real.Run(ctx, cmd);
    sys::Command prune = cmd;
    prune.args.insert(prune.args.end(), {"--filter", "label=" + label_});
    auto exit = real.Run(ctx, prune);
    for (int again = 0; again < 20 && exit.ok() && !exit->ok() && !ctx.Done() &&
                        exit->err.find("a prune operation is already running") != std::string::npos;
         ++again) {
      std::this_thread::sleep_for(250ms);
      exit = real.Run(ctx, prune);
    }
    if (pruned_ != nullptr && exit.ok() && exit->ok()) *pruned_ = exit->out;
    if (prune_error_ != nullptr && !exit.ok()) *prune_error_ = exit.error().Message();
    if (prune_error_ != nullptr && exit.ok() && !exit->ok())
      *prune_error_ = std::string(base::TrimSpace(exit->err));
    return exit;
  }
  base::Result<std::string> LookPath(std::string_view name,
                                     std::optional<std::string_view> path) const override {
    return sys::SystemProcesses().LookPath(name, path);
  }

 private:
  std::string label_;
  std::string* pruned_;
  std::string* prune_error_;
};

class CleanupDockerTest : public CleanupTest {
 protected:
  void SetUp() override {
    CleanupTest::SetUp();
    prefix_ = "vantrel-test-cleanup-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    for (auto& ch : prefix_) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  void TearDown() override {
    for (const auto& ref : made_) (void)docker({"image", "rm", "-f", ref});
    CleanupTest::TearDown();
  }
  // Tags the test image as <prefix>-<name>:latest.
  std::string tag(const std::string& name) {
    std::string ref = prefix_ + "-" + name + ":latest";
    auto exit = docker({"tag", testutil::kBusyboxImage, ref});
    EXPECT_TRUE(exit.ok() && exit->ok()) << ref;
    made_.push_back(ref);
    return ref;
  }
  std::string prefix_;
  std::vector<std::string> made_;
};

TEST_F(CleanupDockerTest, StaleImagesAreRemovedAndRecentOnesKept) {
  VANTREL_REQUIRE_DOCKER();
  std::string missing = prefix_ + "-never-pulled:latest";
  std::string one = tag("one");
  std::string two = tag("two");
  std::string three = tag("three");
  std::string four = tag("four");
  Tracker tracker{FakeClock()};
  useImages(tracker, {missing, one, two, three, four});

  LabelledPrunes procs(prefix_);
  auto actions = cleanup(runner::docker::Client("docker", "r", procs), tracker, settingsWith(2, false, 0));

  EXPECT_EQ(actions, (std::vector<std::string>{"image rm " + two, "image rm " + one}));
  EXPECT_FALSE(imageExists(one));
  EXPECT_FALSE(imageExists(two));
  EXPECT_TRUE(imageExists(three));
  EXPECT_TRUE(imageExists(four));
  EXPECT_TRUE(imageExists(testutil::kBusyboxImage));
}

TEST_F(CleanupDockerTest, DanglingImagesArePruned) {
  VANTREL_REQUIRE_DOCKER();
  std::string label = "vantrel.test=" + prefix_;
  std::string ref = prefix_ + "-rebuilt:latest";
  made_.push_back(ref);
  std::string dockerfile = std::string("FROM ") + testutil::kBusyboxImage + "\n";
  // Runners and other test runs on the same daemon prune too. The daemon
  // refuses a prune while another one runs, and a prune without this
  // test's filter takes this test's dangling image as well. A round that
  // met either proves nothing either way and is made again from scratch,
  // with images of its own; a round that met neither must show the
  // clean-up's prune deleting the image.
  // A prune can also delete a build's image in the moment between its
  // last step and its tag: the build then fails, and the round is made
  // again.
  auto lostToPrune = [](const auto& built) {
    return built.ok() && !built->ok() &&
           (built->err.find("failed to get digest") != std::string::npos ||
            built->err.find("No such image") != std::string::npos);
  };
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Building the same tag twice leaves the first image without a name.
    auto first = docker(
        {"build", "-q", "--label", label, "--label", "round=" + std::to_string(2 * round), "-t", ref, "-"},
        dockerfile);
    if (lostToPrune(first)) continue;
    ASSERT_TRUE(first.ok() && first->ok()) << (first.ok() ? first->err : first.error().Message());
    std::string dangling(base::TrimSpace(first->out));
    auto second = docker({"build", "-q", "--label", label, "--label",
                          "round=" + std::to_string(2 * round + 1), "-t", ref, "-"},
                         dockerfile);
    if (lostToPrune(second)) continue;
    ASSERT_TRUE(second.ok() && second->ok());
    ASSERT_NE(dangling, std::string(base::TrimSpace(second->out)));
    // A preset build of some runner, at the moment before it is tagged.
    auto building = docker(
        {"build", "-q", "--label", label, "--label", std::string(runner::docker::kPresetLabel) + "=true",
         "--label", "round=" + std::to_string(2 * round), "-"},
        dockerfile);
    if (lostToPrune(building)) continue;
    ASSERT_TRUE(building.ok() && building->ok());
    std::string in_flight(base::TrimSpace(building->out));
    made_.push_back(in_flight);
    if (!imageExists(dangling)) continue;  // another prune was first

    std::string pruned, prune_error;
    Tracker tracker{FakeClock()};
    LabelledPrunes procs(label, &pruned, &prune_error);
    auto actions = cleanup(runner::docker::Client("docker", "r", procs), tracker, settingsWith(20, true, 0));
    if (prune_error.find("a prune operation is already running") != std::string::npos) continue;
    if (!imageExists(dangling) && pruned.find(dangling) == std::string::npos) continue;

    EXPECT_EQ(actions, std::vector<std::string>{"image prune"}) << prune_error;
    EXPECT_NE(pruned.find("deleted: " + dangling), std::string::npos) << pruned;
    EXPECT_FALSE(imageExists(dangling));
    EXPECT_TRUE(imageExists(ref));
    EXPECT_TRUE(imageExists(in_flight)) << "a preset build in flight was pruned";
    return;
  }
  FAIL() << "another prune on the daemon got in the way of every one of " << kRounds << " rounds";
}

// With an age, the prune takes a dangling image older than it and leaves
// one younger: a build on the daemon that has just committed an untagged
// image (a classic build's step, an earlier stage) keeps it.
TEST_F(CleanupDockerTest, OnlyDanglingImagesOlderThanTheAgeArePruned) {
  VANTREL_REQUIRE_DOCKER();
  constexpr auto kAge = 5s;
  std::string label = "vantrel.test=" + prefix_;
  std::string dockerfile = std::string("FROM ") + testutil::kBusyboxImage + "\n";
  // An untagged image of this test's own, made for this round; empty when
  // another prune took it before its build ended.
  auto dangling = [&](const std::string& name) -> std::string {
    auto built = docker({"build", "-q", "--label", label, "--label", "made=" + name, "-"}, dockerfile);
    EXPECT_TRUE(built.ok()) << built.error().Message();
    if (!built.ok()) return "";
    if (!built->ok()) {
      const bool lost = built->err.find("failed to get digest") != std::string::npos ||
                        built->err.find("No such image") != std::string::npos;
      EXPECT_TRUE(lost) << built->err;
      return "";
    }
    std::string id(base::TrimSpace(built->out));
    made_.push_back(id);
    return id;
  };
  // Another prune on the daemon may take an image of this test first (also
  // in the moment between a build's last step and its end, which then
  // fails), or keep running while this one would start (the daemon refuses
  // a second): such a round proves nothing and is made again. Whatever
  // else happens on the daemon, this prune's own report must name the old
  // image and not the young one.
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string old = dangling("old-" + std::to_string(round));
    if (old.empty()) continue;
    std::this_thread::sleep_for(kAge + 2s);  // until it is older than the age
    std::string young = dangling("young-" + std::to_string(round));
    if (young.empty() || !imageExists(old)) continue;

    std::string pruned, prune_error;
    Tracker tracker{FakeClock()};
    LabelledPrunes procs(label, &pruned, &prune_error);
    auto actions =
        cleanup(runner::docker::Client("docker", "r", procs), tracker, settingsWith(20, true, 0), kAge);
    if (prune_error.find("a prune operation is already running") != std::string::npos) continue;
    if (!imageExists(old) && pruned.find(old) == std::string::npos) continue;

    EXPECT_EQ(actions, std::vector<std::string>{"image prune"}) << prune_error;
    EXPECT_NE(pruned.find("deleted: " + old), std::string::npos) << pruned;
    EXPECT_EQ(pruned.find(young), std::string::npos) << pruned;
    EXPECT_FALSE(imageExists(old));
    return;
  }
  FAIL() << "another prune on the daemon got in the way of every one of " << kRounds << " rounds";
}

}  // namespace
}  // namespace vantrel::runnercfg
