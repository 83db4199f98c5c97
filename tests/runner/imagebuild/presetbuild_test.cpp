/*
 * Tests Ensure, which turns a preset into a usable image reference: it inspects the image named
 * after the Dockerfile's hash and builds it from a temporary context if it is absent. The first
 * fixture answers docker calls in process, so exact arguments, the context's content and
 * cancellation can be checked. The second runs the real client against a daemon and removes what
 * it made. In both, the Builds member is shared by the calls of one test, which is what concurrent
 * callers meet in.
 */
#include "runner/imagebuild/presetbuild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "base/strings.h"
#include "runner/docker/docker.h"
#include "sys/env.h"
#include "sys/fs.h"
#include "testutil/docker.h"
#include "testutil/fake_processes.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner::imagebuild {
namespace {

// Leaves From and Direct unset, so the Dockerfile is the sole source of the image.
images::Preset dockerfilePreset(std::string name, std::string dockerfile) {
  images::Preset p;
  p.Name = std::move(name);
  p.Dockerfile = std::move(dockerfile);
  return p;
}

// The invocations a fake client logged, one "a|b|c|" line each.
std::vector<std::string> readLog(const std::string& path) {
  auto text = sys::ReadFile(path);
  // A missing log reads as no invocations, the same as an empty one.
  if (!text) return {};
  std::vector<std::string> lines = base::Split(*text, '\n');
  // The newline that ends the last entry leaves an empty piece after the split: "build\n" gives
  // "build" and "", and the second is dropped.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Looks in the temporary directory in force at the time of the call, so on POSIX it follows a
// changed TMPDIR. Returns a set, since directory iteration has no fixed order and callers compare
// two results.
std::set<std::string> presetContextDirs() {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path().filename().string().starts_with("vantrel-preset-")) out.insert(entry.path().string());
  }
  return out;
}

TEST(PresetRefTest, ShortHashOfTheDockerfileBytes) {
  auto ref = PresetRef(dockerfilePreset("team/x", "FROM alpine\n"));
  ASSERT_TRUE(ref.ok());
  // The first 6 bytes of sha256("FROM alpine\n"): the same in every process.
  EXPECT_EQ(*ref, "team/x:f04bea490d45");
  // One more newline gives another reference: the bytes are hashed as they are, without trimming.
  auto changed = PresetRef(dockerfilePreset("team/x", "FROM alpine\n\n"));
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, "team/x:11de27d6d8c6");
}

// An in-process stand-in Docker client that records each invocation. The
// image inspection succeeds once present_ is set; a build records its
// context (the last argument: its directory, entries, Dockerfile and that
// file's mode) and then answers with `build`.
class PresetBuildFakeTest : public testing::Test {
 protected:
  std::string fake(testutil::ProcessAnswer build) {
    using testutil::ProcessAnswer;
    // A test may call this once per case, so the answers of the case before have to go first.
    procs_.Reset();
    // Computed when the call is made, not when it is set up, so a build that sets present_ changes
    // what the next inspection says.
    procs_.On("docker", {"image"}, {ProcessAnswer::Computed([this](const sys::Command&) {
                return present_ ? ProcessAnswer::Exit(0, "sha256:1\n")
                                : ProcessAnswer::Exit(1, "", "No such image\n");
              })});
    // The capture copies the caller's effect before the assignment replaces it. Reading
    // build.effect inside the lambda instead would lose the caller's effect.
    build.effect = [this, effect = build.effect](const sys::Command& cmd) {
      const std::filesystem::path dir = std::filesystem::u8path(cmd.args.back());
      context_dir_ = cmd.args.back();
      context_list_.clear();
      for (const auto& e : std::filesystem::directory_iterator(dir))
        context_list_.push_back(e.path().filename().string());
      // The context has to be read while the build call is being answered: by the time Ensure
      // returns, the directory is gone.
      auto text = sys::ReadFile(cmd.args.back() + "/Dockerfile");
      context_dockerfile_ = text ? *text : "<missing>";
      context_perms_ = std::filesystem::status(dir / "Dockerfile").permissions();
      // Runs last, so the record is complete before the test's own effect changes anything.
      if (effect) effect(cmd);
    };
    procs_.On("docker", {"build"}, {std::move(build)});
    return "docker";
  }
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const auto& c : procs_.Calls()) {
      std::string line;
      // The bar after each argument shows where it ends: "a b" as one argument gives "a b|", as
      // two it gives "a|b|".
      for (const auto& a : c.args) line += a + "|";
      out.push_back(line);
    }
    return out;
  }

  testutil::FakeProcesses procs_;
  Builds builds_;
  bool present_ = false;
  std::string context_dir_, context_dockerfile_;
  std::vector<std::string> context_list_;
  std::filesystem::perms context_perms_ = std::filesystem::perms::unknown;
};

TEST_F(PresetBuildFakeTest, NothingRunsWithoutADockerfile) {
  // A preset with Direct set is used under that name as it stands. From alone is not enough:
  // without a Dockerfile that is an error, whose text is compared word for word.
  struct Case {
    images::Preset preset;
    std::string ref, error;
  } cases[] = {
      {{.Name = "team/node", .From = "node:22-alpine", .Direct = "node:22-alpine"}, "node:22-alpine", ""},
      {{.Name = "team/x", .From = "alpine"}, "", "preset team/x heeft geen dockerfile"},
  };
  std::string docker = fake(testutil::ProcessAnswer::Exit(0));
  for (const auto& c : cases) {
    auto got = Ensure(base::Context::Background(), docker::Client(docker, "r", procs_), builds_, c.preset);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->Ref, c.ref);
      EXPECT_FALSE(got->Built);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // Covers both cases: neither the ready image nor the error costs so much as an inspection.
  EXPECT_TRUE(log().empty());
}

TEST_F(PresetBuildFakeTest, AbsentImageIsBuiltFromAContextHoldingOnlyTheDockerfile) {
  const std::string dockerfile = "# runtime: X\nFROM alpine\nRUN apk add git\n";
  images::Preset preset = dockerfilePreset("vantrel/base", dockerfile);
  std::string ref = *PresetRef(preset);
  testutil::ProcessAnswer build = testutil::ProcessAnswer::Exit(0);
  // Has to be set before fake() takes its copy of the answer. From then on inspections find the
  // image, as after a real build.
  build.effect = [this](const sys::Command&) { present_ = true; };
  auto got = Ensure(base::Context::Background(), docker::Client(fake(build), "r", procs_), builds_, preset);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Ref, ref);
  EXPECT_TRUE(got->Built);

  const std::string context = context_dir_;
  // One inspection, then one build, and no second inspection to confirm it. The context directory
  // comes last, which fake() relies on.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "image|inspect|--format|{{.Id}}|" + ref + "|",
                       "build|--force-rm|--label|vantrel.preset=true|-t|" + ref + "|" + context + "|"}));
#if !defined(_WIN32)
  EXPECT_EQ(sys::Dir(context), std::filesystem::temp_directory_path().string());
#endif
  EXPECT_TRUE(std::filesystem::u8path(context).filename().string().starts_with("vantrel-preset-")) << context;
  EXPECT_EQ(context_list_, std::vector<std::string>{"Dockerfile"});
#if !defined(_WIN32)
  EXPECT_EQ(context_perms_, std::filesystem::perms(0644));
#endif
  EXPECT_EQ(context_dockerfile_, dockerfile);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(context)));

  // Now present: reused without a build.
  auto again = Ensure(base::Context::Background(), docker::Client("docker", "r", procs_), builds_, preset);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->Ref, ref);
  EXPECT_FALSE(again->Built);
  // Two calls from the first round plus one inspection; a second build would make it four.
  EXPECT_EQ(log().size(), 3u);
  EXPECT_EQ(log().back(), "image|inspect|--format|{{.Id}}|" + ref + "|");
}

TEST_F(PresetBuildFakeTest, FailedBuildReportsItsOutputAndLeavesNoContext) {
  // Output wins over the exit code: stdout and stderr are joined in that order and trimmed at the
  // outer ends, while the newline between them stays. With no output at all, the exit status
  // becomes the message.
  struct Case {
    testutil::ProcessAnswer build;
    std::string error;
  } cases[] = {
      {testutil::ProcessAnswer::Exit(1, " Step 2/2 : RUN false\n", "returned a non-zero code: 1 \n"),
       "Step 2/2 : RUN false\nreturned a non-zero code: 1"},
      {testutil::ProcessAnswer::Exit(3), "exit status 3"},
  };
  for (const auto& c : cases) {
    auto got = Ensure(base::Context::Background(), docker::Client(fake(c.build), "r", procs_), builds_,
                      dockerfilePreset("team/fail", "FROM alpine\n"));
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.error().Message(), c.error);
    // Without this, an empty path would pass the check below that the context is gone.
    EXPECT_TRUE(context_dir_.find("vantrel-preset-") != std::string::npos) << context_dir_;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(context_dir_))) << context_dir_;
  }
}

TEST_F(PresetBuildFakeTest, CancellationKillsTheBuild) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The build holds until the job is cancelled, which happens once it has
  // begun.
  std::thread canceller([&, c = cancel] {
    // Cancelling before the build has begun would test the early exit instead. The check is an
    // EXPECT because an ASSERT would leave the lambda without cancelling, and Ensure would wait on
    // the held build forever.
    EXPECT_TRUE(procs_.WaitHeld(1));
    c();
  });
  auto got = Ensure(ctx, docker::Client(fake(testutil::ProcessAnswer::Held()), "r", procs_), builds_,
                    dockerfilePreset("team/slow", "FROM alpine\n"));
  canceller.join();
  ASSERT_FALSE(got.ok());
  sys::Exit killed;
  killed.signal = 9;
  killed.killed = true;
  // A build cut short reports how its process ended, by signal 9, whereas the call further down
  // that never starts one reports Canceled.
  EXPECT_EQ(got.error().Message(), docker::ProcessErrorText(killed));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(context_dir_)));

  // A job cancelled already runs nothing at all.
  size_t before = log().size();
  auto late = Ensure(ctx, docker::Client("docker", "r", procs_), builds_,
                     dockerfilePreset("team/slow", "FROM alpine\n"));
  EXPECT_TRUE(late.error().Is(base::Canceled())) << late.error().Message();
  // Not even the inspection was asked for.
  EXPECT_EQ(log().size(), before);
}

// Builds against the real daemon from the offline busybox image. Every
// image a test makes is removed afterwards.
class PresetBuildDockerTest : public testing::Test {
 protected:
  // Results are ignored because a recorded reference may have no image, as after a failed build.
  void TearDown() override {
    for (const auto& ref : made_) {
      docker::Invocation inv;
      inv.args = {"image", "rm", "-f", ref};
      (void)docker_.Run(base::Context::Background(), inv);
    }
    removeBuildContainers();
  }
  // The classic builder keeps the container of a failed RUN step; those of
  // this test's builds carry its marker in their command.
  void removeBuildContainers() {
    docker::Invocation ps;
    // Without --no-trunc docker shortens the command, and the marker could be cut off.
    ps.args = {"ps", "-a", "--no-trunc", "--format", "{{.ID}} {{.Command}}"};
    auto out = docker_.Run(base::Context::Background(), ps);
    if (!out) return;
    for (const std::string& line : base::Split(*out, '\n')) {
      if (line.find(marker_) == std::string::npos) continue;
      docker::Invocation rm;
      // The ID is what stands before the first space, as the format above puts it there.
      rm.args = docker::RmArgs(line.substr(0, line.find(' ')), docker::Flavour::kDocker);
      (void)docker_.Run(base::Context::Background(), rm);
    }
  }
  // Process ID and counter keep names apart between test processes and within one. In process 4242
  // a first call with "reuse" gives vantrel-test-4242/presetbuild-reuse-0.
  images::Preset preset(const std::string& suffix, const std::string& run) {
    static std::atomic<int> counter{0};
    std::string name = "vantrel-test-" + std::to_string(::getpid()) + "/presetbuild-" + suffix + "-" +
                       std::to_string(counter++);
    // The preset label from the first step on keeps the build's untagged
    // images from the prunes of runners of any version at work on the
    // daemon meanwhile (an older one prunes every dangling image but the
    // presets'); the runner's own builds label only the final image.
    return dockerfilePreset(name,
                            "FROM vantrel-test/busybox:latest\nLABEL vantrel.preset=true\nRUN " + run + "\n");
  }
  // Records a reference for TearDown. Call it before any assertion that may end the test, or the
  // image can stay behind.
  void made(const std::string& ref) { made_.insert(ref); }
  docker::Client docker_{"docker", "r", sys::SystemProcesses()};
  Builds builds_;
  std::set<std::string> made_;
  // Carries the process ID, so the clean-up leaves the containers of other test processes alone.
  const std::string marker_ = "vantrel-test-" + std::to_string(::getpid()) + "-build-says-no";
};

TEST_F(PresetBuildDockerTest, BuiltOnceThenReusedAndRebuiltWhenTheDockerfileChanges) {
  VANTREL_REQUIRE_DOCKER();
  images::Preset p = preset("reuse", "echo one > /marker");
  auto first =
      Ensure(base::Context::Background(), docker::Client("docker", "r", sys::SystemProcesses()), builds_, p);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  made(first->Ref);
  EXPECT_TRUE(first->Built);
  EXPECT_EQ(first->Ref, *PresetRef(p));
  EXPECT_TRUE(imageExists(base::Context::Background(), docker_, first->Ref));

  auto second =
      Ensure(base::Context::Background(), docker::Client("docker", "r", sys::SystemProcesses()), builds_, p);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->Ref, first->Ref);
  EXPECT_FALSE(second->Built);

  // The name stays and the content changes, so the new reference differs in its hash and the image
  // has to be built again.
  p.Dockerfile += "RUN echo two >> /marker\n";
  auto changed =
      Ensure(base::Context::Background(), docker::Client("docker", "r", sys::SystemProcesses()), builds_, p);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  made(changed->Ref);
  EXPECT_TRUE(changed->Built);
  EXPECT_NE(changed->Ref, first->Ref);

  docker::Invocation run;
  run.args = {"run", "--rm", changed->Ref, "cat", "/marker"};
  auto out = docker_.Run(base::Context::Background(), run);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // Both lines show that the image came from the extended Dockerfile, not from the earlier one.
  EXPECT_EQ(*out, "one\ntwo\n");
}

TEST_F(PresetBuildDockerTest, FailedBuildGivesDockersOutputAndLeavesNoContext) {
  VANTREL_REQUIRE_DOCKER();
  // The marker gets into the error through the step's output, and into the container's command, by
  // which the clean-up finds it.
  images::Preset p = preset("fail", "echo " + marker_ + "; exit 7");
#ifndef _WIN32
  // A temporary directory of this test's own: other processes on the host
  // (another test binary, another runner) make and remove build contexts
  // in the shared one meanwhile.
  testutil::TempDir own_tmp{"vantrel-test-tmp-"};
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied because changing the variable may invalidate the pointer getenv returned; after that
  // old_tmp serves just to tell set from unset.
  const std::string saved = old_tmp ? old_tmp : "";
  ASSERT_TRUE(sys::SetEnv("TMPDIR", own_tmp.path()).ok());
#endif
  auto before = presetContextDirs();
  auto got =
      Ensure(base::Context::Background(), docker::Client("docker", "r", sys::SystemProcesses()), builds_, p);
  // Has to run before TMPDIR is restored, or it would list another directory than the first call
  // did.
  auto after = presetContextDirs();
#ifndef _WIN32
  // Restored ahead of the assertions that can end the test, so later tests do not inherit a
  // directory that is gone. A variable that was unset is unset again rather than left empty.
  if (old_tmp) {
    EXPECT_TRUE(sys::SetEnv("TMPDIR", saved).ok());
  } else {
    EXPECT_TRUE(sys::UnsetEnv("TMPDIR").ok());
  }
#endif
  made(*PresetRef(p));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find(marker_), std::string::npos) << got.error().Message();
  EXPECT_NE(got.error().Message().find("7"), std::string::npos) << got.error().Message();
  // Trimming changes nothing, so the message arrives without outer white space.
  EXPECT_EQ(got.error().Message(), base::TrimSpace(got.error().Message()));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(imageExists(base::Context::Background(), docker_, *PresetRef(p)));
}

TEST_F(PresetBuildDockerTest, ConcurrentCallersBuildOnce) {
  VANTREL_SKIP_ON_WINDOWS("the wrapper around the client is a /bin/sh script");
  VANTREL_REQUIRE_DOCKER();
  testutil::TempDir tmp{"vantrel-test-presetbuild-"};
  const std::string dir = tmp.path();
  // The real client behind a wrapper that counts the builds.
  const std::string wrapper = dir + "/docker";
  // Logs a line when the first argument is build, then exec puts the real client in the shell's
  // place, so its exit status reaches the caller unchanged.
  ASSERT_TRUE(sys::WriteFile(
                  wrapper,
                  "#!/bin/sh\n[ \"$1\" = build ] && echo build >> '" + dir + "/builds'\nexec docker \"$@\"\n",
                  0755)
                  .ok());

  images::Preset p = preset("concurrent", "echo shared");
  constexpr int kCallers = 4;
  // Starts out as errors, so a slot no thread filled fails below. Each thread writes its own
  // element, which needs no lock.
  std::vector<base::Result<EnsuredImage>> results(kCallers, base::Error("not run"));
  std::latch start(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      // Holds each thread until all four have arrived, so that their calls overlap.
      start.arrive_and_wait();
      results[static_cast<size_t>(i)] = Ensure(
          base::Context::Background(), docker::Client(wrapper, "r", sys::SystemProcesses()), builds_, p);
    });
  }
  for (auto& t : threads) t.join();
  made(*PresetRef(p));

  int built = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Ref, *PresetRef(p));
    built += r->Built ? 1 : 0;
  }
  // One caller builds; the other three get the same reference with Built false. The wrapper's log
  // confirms this independently of what Ensure reports.
  EXPECT_EQ(built, 1);
  EXPECT_EQ(readLog(dir + "/builds"), std::vector<std::string>{"build"});
  ASSERT_TRUE(sys::RemoveAll(dir).ok());
}

}  // namespace
}  // namespace vantrel::runner::imagebuild
