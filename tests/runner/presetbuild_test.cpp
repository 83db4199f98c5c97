/*
 * Checks how Ensure turns a preset into an image reference, when it builds, and what it leaves
 * behind. One group of tests hands Ensure the path of a shell script in place of the Docker
 * client; the script writes its arguments and a copy of the build context into the test's
 * directory, and the test reads them back once Ensure has returned. That directory carries state
 * from one call to the next: the log grows, and a file named present turns a later inspection into
 * a hit. The other group builds on a real daemon and registers its references with made(), so that
 * TearDown can remove the images.
 */
#include "runner/presetbuild.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "sys/fs.h"
#include "base/strings.h"
#include "runner/docker/docker.h"
#include "testutil/docker.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

images::Preset dockerfilePreset(std::string name, std::string dockerfile) {
  images::Preset p;
  p.Name = std::move(name);
  p.Dockerfile = std::move(dockerfile);
  return p;
}

// The invocations a fake client logged, one "a|b|c|" line each.
std::vector<std::string> readLog(const std::string& path) {
  auto text = sys::ReadFile(path);
  // A log that was never written reads as no invocations, which lets a test assert that the client
  // did not run.
  if (!text) return {};
  std::vector<std::string> lines = base::Split(*text, '\n');
  // The newline ending the last entry yields one empty element after the split; dropping it makes
  // the size equal the number of invocations.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Returns full paths, so two snapshots can be compared for leftovers. The temporary directory is
// looked up on each call, so a test that changes TMPDIR redirects the scan as well.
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
  // One more newline at the end gives another tag: the hash covers the bytes as they stand, with
  // no trimming first.
  auto changed = PresetRef(dockerfilePreset("team/x", "FROM alpine\n\n"));
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, "team/x:11de27d6d8c6");
}

// A stand-in Docker client that logs each invocation to <dir>/log. The
// image inspection succeeds when <dir>/present exists; a build records its
// context and then runs `build_body`.
class PresetBuildFakeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  void TearDown() override { ASSERT_FALSE(sys::RemoveAll(dir_)); }

  // Rewrites the same script path on each call, while the log and the present marker stay. The
  // body is pasted in as shell code, so it can use $D, and its exit status becomes that of the
  // build.
  std::string fake(const std::string& build_body) {
    std::string path = dir_ + "/docker";
    // The context is copied before the body runs, because Ensure has deleted it by the time the
    // test can look. The empty loop over the arguments leaves the last one in c. The directory is
    // put between single quotes, so its path must not contain one.
    std::string script = "#!/bin/sh\nD='" + dir_ + "'\n" +
                         "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$D/log\"; echo >> \"$D/log\"\n"
                         "case \"$1\" in\n"
                         "image) [ -e \"$D/present\" ] || { echo 'No such image' >&2; exit 1; } ;;\n"
                         "build) for c in \"$@\"; do :; done  # the context is the last argument\n"
                         "  echo \"$c\" > \"$D/context-dir\"; ls -A \"$c\" > \"$D/context-list\"\n"
                         "  cp \"$c/Dockerfile\" \"$D/context-Dockerfile\"; stat -c %a \"$c/Dockerfile\" > \"$D/context-mode\"\n"
                         "  " + build_body + " ;;\n"
                         "esac\n";
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_FALSE(sys::WriteFile(path, script, 0755));
    return path;
  }
  std::vector<std::string> log() { return readLog(dir_ + "/log"); }
  std::string file(const std::string& name) {
    auto text = sys::ReadFile(dir_ + "/" + name);
    // Trimming removes the newline that echo and stat append, so callers can compare bare values;
    // use sys::ReadFile where exact bytes matter.
    return text ? std::string(base::TrimSpace(*text)) : "<missing>";
  }
  testutil::TempDir tmp_{"vantrel-test-presetbuild-"};
  std::string dir_;
};

constexpr const char* kScriptClient = "the stand-in client is a /bin/sh script";

// The first preset names an image in Direct and gets it back as its reference; the second has only
// From, which is not enough. The script is written but never started, so the test needs no Windows
// skip.
TEST_F(PresetBuildFakeTest, NothingRunsWithoutADockerfile) {
  struct Case {
    images::Preset preset;
    std::string ref, error;
  } cases[] = {
      {{.Name = "team/node", .From = "node:22-alpine", .Direct = "node:22-alpine"}, "node:22-alpine", ""},
      {{.Name = "team/x", .From = "alpine"}, "", "preset team/x heeft geen dockerfile"},
  };
  std::string docker = fake("exit 0");
  for (const auto& c : cases) {
    auto got = Ensure(base::Context::Background(), docker, c.preset);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->Ref, c.ref);
      EXPECT_FALSE(got->Built);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // Checked after both cases: not even an image inspection was made.
  EXPECT_TRUE(log().empty());
}

TEST_F(PresetBuildFakeTest, AbsentImageIsBuiltFromAContextHoldingOnlyTheDockerfile) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  const std::string dockerfile = "# runtime: X\nFROM alpine\nRUN apk add git\n";
  images::Preset preset = dockerfilePreset("vantrel/base", dockerfile);
  std::string ref = *PresetRef(preset);
  // The body creates the present marker, so the inspection before this build fails and the one in
  // the later call succeeds.
  auto got = Ensure(base::Context::Background(), fake("touch \"$D/present\""), preset);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Ref, ref);
  EXPECT_TRUE(got->Built);

  std::string context = file("context-dir");
  // The whole log is compared: one inspection, then one build, and no second inspection after it.
  EXPECT_EQ(log(), (std::vector<std::string>{"image|inspect|--format|{{.Id}}|" + ref + "|",
                                             "build|--force-rm|--label|vantrel.preset=true|-t|" + ref + "|" + context + "|"}));
  EXPECT_EQ(sys::Dir(context), std::filesystem::temp_directory_path().string());
  EXPECT_TRUE(std::filesystem::path(context).filename().string().starts_with("vantrel-preset-")) << context;
  EXPECT_EQ(file("context-list"), "Dockerfile");
  EXPECT_EQ(file("context-mode"), "644");
  // Read directly, because file() would trim the final newline and hide a difference in the bytes.
  EXPECT_EQ(*sys::ReadFile(dir_ + "/context-Dockerfile"), dockerfile);
  EXPECT_FALSE(std::filesystem::exists(context));

  // Now present: reused without a build.
  auto again = Ensure(base::Context::Background(), fake("exit 1"), preset);
  // The client now fails any build, so success here can only come from the inspection.
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->Ref, ref);
  EXPECT_FALSE(again->Built);
  // Two invocations from the first call plus one inspection from this one.
  EXPECT_EQ(log().size(), 3u);
  EXPECT_EQ(log().back(), "image|inspect|--format|{{.Id}}|" + ref + "|");
}

TEST_F(PresetBuildFakeTest, FailedBuildReportsItsOutputAndLeavesNoContext) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  struct Case {
    std::string body, error;
  } cases[] = {
      {"echo ' Step 2/2 : RUN false'; echo 'returned a non-zero code: 1 ' >&2; exit 1",
       "Step 2/2 : RUN false\nreturned a non-zero code: 1"},
      {"exit 3", "exit status 3"},
  };
  for (const auto& c : cases) {
    auto got = Ensure(base::Context::Background(), fake(c.body), dockerfilePreset("team/fail", "FROM alpine\n"));
    ASSERT_FALSE(got.ok()) << c.body;
    // Standard output and standard error arrive as one text, trimmed at both ends: the space
    // before Step and the one after the final 1 are gone. A build that prints nothing is reported
    // by its exit status instead.
    EXPECT_EQ(got.error().Message(), c.error);
    std::string context = file("context-dir");
    EXPECT_TRUE(context.find("vantrel-preset-") != std::string::npos) << context;
    EXPECT_FALSE(std::filesystem::exists(context)) << context;
  }
}

#if !defined(_WIN32)
TEST_F(PresetBuildFakeTest, CancellationKillsTheBuild) {
  const std::string fifo = dir_ + "/started";
  // Must exist before the thread starts, or its open would fail at once and cancel the job too
  // early.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancels the job once the build has begun.
  std::thread canceller([&, c = cancel] {
    // Opening the FIFO blocks until the script opens it for writing, so the cancellation cannot
    // come before the build body runs.
    std::ifstream in(fifo);
    std::string line;
    std::getline(in, line);
    c();
  });
  // With exec, sleep takes over the shell's process, so killing the client ends the sleep too
  // instead of leaving it behind.
  auto got = Ensure(ctx, fake("echo started > \"$D/started\"; exec sleep 300"),
                    dockerfilePreset("team/slow", "FROM alpine\n"));
  // Frees the canceller should the build never have begun.
  if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  canceller.join();
  ASSERT_FALSE(got.ok());
  // The body wrote only to the FIFO, so there is no output to report and the message tells how the
  // process ended.
  EXPECT_EQ(got.error().Message(), "signal: killed");
  EXPECT_FALSE(std::filesystem::exists(file("context-dir")));

  // A job cancelled already runs nothing at all.
  size_t before = log().size();
  auto late = Ensure(ctx, fake("exit 0"), dockerfilePreset("team/slow", "FROM alpine\n"));
  EXPECT_TRUE(late.error().Is(base::Canceled())) << late.error().Message();
  EXPECT_EQ(log().size(), before);
}
#else
TEST_F(PresetBuildFakeTest, CancellationKillsTheBuild) {
  GTEST_SKIP() << "POSIX only: the stand-in client is a /bin/sh script that signals through a FIFO";
}
#endif

// Builds against the real daemon from the offline busybox image. Every
// image a test makes is removed afterwards.
class PresetBuildDockerTest : public testing::Test {
 protected:
  void TearDown() override {
    // Runs after a failed assertion too. Results are ignored because a registered reference may
    // have no image, as after a failed build.
    for (const auto& ref : made_) {
      docker::Invocation inv;
      inv.args = {"image", "rm", "-f", ref};
      (void)docker::Run(base::Context::Background(), inv);
    }
    removeBuildContainers();
  }
  // The classic builder keeps the container of a failed RUN step; those of
  // this test's builds carry its marker in their command.
  void removeBuildContainers() {
    docker::Invocation ps;
    // Without --no-trunc the command is shortened and the marker could be cut off. The ID comes
    // first, so the text up to the first space is what gets removed.
    ps.args = {"ps", "-a", "--no-trunc", "--format", "{{.ID}} {{.Command}}"};
    auto out = docker::Run(base::Context::Background(), ps);
    if (!out) return;
    for (const std::string& line : base::Split(*out, '\n')) {
      if (line.find(marker_) == std::string::npos) continue;
      docker::Invocation rm;
      rm.args = docker::RmArgs(line.substr(0, line.find(' ')), docker::Flavour::kDocker);
      (void)docker::Run(base::Context::Background(), rm);
    }
  }
  // The process ID separates test processes sharing a daemon and the counter separates calls
  // within one. A repeated name with the same Dockerfile could find an older image and report
  // Built as false.
  images::Preset preset(const std::string& suffix, const std::string& run) {
    static std::atomic<int> counter{0};
    std::string name = "vantrel-test-" + std::to_string(::getpid()) + "/presetbuild-" + suffix + "-" +
                       std::to_string(counter++);
    return dockerfilePreset(name, "FROM vantrel-test/busybox:latest\nRUN " + run + "\n");
  }
  void made(const std::string& ref) { made_.insert(ref); }
  std::set<std::string> made_;
  const std::string marker_ = "vantrel-test-" + std::to_string(::getpid()) + "-build-says-no";
};

TEST_F(PresetBuildDockerTest, BuiltOnceThenReusedAndRebuiltWhenTheDockerfileChanges) {
  VANTREL_REQUIRE_DOCKER();
  images::Preset p = preset("reuse", "echo one > /marker");
  auto first = Ensure(base::Context::Background(), "docker", p);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // Registered before the checks that follow, so a failure there still gets the image removed.
  made(first->Ref);
  EXPECT_TRUE(first->Built);
  EXPECT_EQ(first->Ref, *PresetRef(p));
  EXPECT_TRUE(imageExists(base::Context::Background(), "docker", first->Ref));

  auto second = Ensure(base::Context::Background(), "docker", p);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->Ref, first->Ref);
  EXPECT_FALSE(second->Built);

  // The name stays and the tag changes, so both images exist side by side and both must be
  // registered.
  p.Dockerfile += "RUN echo two >> /marker\n";
  auto changed = Ensure(base::Context::Background(), "docker", p);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  made(changed->Ref);
  EXPECT_TRUE(changed->Built);
  EXPECT_NE(changed->Ref, first->Ref);

  docker::Invocation run;
  run.args = {"run", "--rm", changed->Ref, "cat", "/marker"};
  auto out = docker::Run(base::Context::Background(), run);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The first step creates the file and the added one appends to it, so both lines show that the
  // whole changed Dockerfile was built.
  EXPECT_EQ(*out, "one\ntwo\n");
}

TEST_F(PresetBuildDockerTest, FailedBuildGivesDockersOutputAndLeavesNoContext) {
  VANTREL_REQUIRE_DOCKER();
  images::Preset p = preset("fail", "echo " + marker_ + "; exit 7");
#ifndef _WIN32
  // A temporary directory of this test's own: other processes on the host
  // (another test binary, another runner) make and remove build contexts
  // in the shared one meanwhile.
  testutil::TempDir own_tmp{"vantrel-test-tmp-"};
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old_tmp serves only
  // to tell an unset variable from an empty one.
  const std::string saved = old_tmp ? old_tmp : "";
  ASSERT_EQ(::setenv("TMPDIR", own_tmp.path().c_str(), 1), 0);
#endif
  auto before = presetContextDirs();
  auto got = Ensure(base::Context::Background(), "docker", p);
  auto after = presetContextDirs();
#ifndef _WIN32
  // Restored ahead of the assertions, since a fatal one would return and leave the whole process
  // with the changed variable.
  if (old_tmp) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
#endif
  // Registered before the result is checked, so an image from a build that unexpectedly succeeded
  // is removed as well.
  made(*PresetRef(p));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find(marker_), std::string::npos) << got.error().Message();
  EXPECT_NE(got.error().Message().find("7"), std::string::npos) << got.error().Message();
  EXPECT_EQ(got.error().Message(), base::TrimSpace(got.error().Message()));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(imageExists(base::Context::Background(), "docker", *PresetRef(p)));
}

TEST_F(PresetBuildDockerTest, ConcurrentCallersBuildOnce) {
  VANTREL_SKIP_ON_WINDOWS("the wrapper around the client is a /bin/sh script");
  VANTREL_REQUIRE_DOCKER();
  testutil::TempDir tmp{"vantrel-test-presetbuild-"};
  const std::string dir = tmp.path();
  // The real client behind a wrapper that counts the builds.
  const std::string wrapper = dir + "/docker";
  // Appends a line only when the first argument is build, then hands over to the real client with
  // the arguments unchanged, so inspections pass uncounted.
  ASSERT_FALSE(sys::WriteFile(
      wrapper, "#!/bin/sh\n[ \"$1\" = build ] && echo build >> '" + dir + "/builds'\nexec docker \"$@\"\n", 0755));

  images::Preset p = preset("concurrent", "echo shared");
  constexpr int kCallers = 4;
  // Sized up front so that each thread writes its own element without a lock. The initial error
  // makes a slot that was never filled fail the check below.
  std::vector<base::Result<EnsuredImage>> results(kCallers, base::Error("not run"));
  std::latch start(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      // Holds each thread until all four have arrived, so that the calls overlap instead of
      // running one after another.
      start.arrive_and_wait();
      results[static_cast<size_t>(i)] = Ensure(base::Context::Background(), wrapper, p);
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
  // One caller reports the build and the other three report reuse; the wrapper's count then
  // confirms that the client was asked to build just once.
  EXPECT_EQ(built, 1);
  EXPECT_EQ(readLog(dir + "/builds"), std::vector<std::string>{"build"});
  ASSERT_FALSE(sys::RemoveAll(dir));
}

}  // namespace
}  // namespace vantrel::runner
