/*
 * Resolution of a job's image text to a reference, log lines and an error is checked here in two
 * ways. The first fixture answers Docker commands in process from a map of images and records
 * them, so tests can compare both the result and the exact command sequence. The second runs a few
 * of the same paths against a real daemon and removes the images it recorded. In both, the
 * controls passed to the resolver carry the client, the pull policy, the operator presets and the
 * shared build state.
 */
#include "runner/imagebuild/resolve.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "images/builtin.h"
#include "runner/docker/docker.h"
#include "runner/imagebuild/presetbuild.h"
#include "sys/fs.h"
#include "testutil/docker.h"
#include "testutil/fake_processes.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner::imagebuild {
namespace {

using Lines = std::vector<std::string>;

// SetUp registers this program as missing, and the expected error text below repeats the name, so
// the two constants must change together.
const char kMissingDocker[] = "vantrel-test-no-such-docker";
const char kNotAvailable[] =
    "runner_system_failure: docker (vantrel-test-no-such-docker) is not available; the job only runs in a "
    "container";

// Gives a copy of the preset. An unknown name records a failure but does not stop the test; the
// caller goes on with an empty preset.
images::Preset builtin(const std::string& name) {
  for (images::Preset& p : images::Builtin()) {
    if (p.Name == name) return p;
  }
  ADD_FAILURE() << "no built-in preset " << name;
  return {};
}

// The inspection output the fake client gives for an image.
struct FakeImage {
  // ref is matched exactly, as the map key. inspect is the raw standard output: the ID on the
  // first line, then one digest per line.
  std::string ref, inspect;
};

// A stand-in Docker client (in process) with a small image store. Each
// invocation shows in log() as "a|b|" (line breaks inside arguments shown
// as "^"); pulls fail as without a registry; a build stores the image with
// ID "sha256:built", or fails with "boom" once build_fails_ is set.
class ResolveFakeTest : public testing::Test {
 protected:
  // The controls point at members of the fixture, so they are valid only as long as it lives.
  // GoogleTest makes a new fixture for each test, so images, recorded calls and build state do not
  // carry over.
  void SetUp() override {
    dir_ = tmp_.path();
    controls_.Docker = &docker_;
    controls_.PresetBuilds = &builds_;
    procs_.Missing(kMissingDocker);
    // The answer is computed at the time of the call, so images added later by present() or by a
    // build are seen by the next inspection.
    procs_.On(
        "docker", {},
        {testutil::ProcessAnswer::Computed([this](const sys::Command& cmd) { return answer(cmd.args); })});
  }

  // Plays the daemon: the first argument selects the command, and the map of images is the only
  // state. The --format argument is not looked at, so the ID-only query gets the whole stored text
  // too.
  testutil::ProcessAnswer answer(const std::vector<std::string>& args) {
    using testutil::ProcessAnswer;
    if (args.empty()) return ProcessAnswer::Exit(1);
    if (args[0] == "pull") return ProcessAnswer::Exit(1, "", "dial tcp: no such host\n");
    // The reference is the fifth argument, after "image", "inspect", "--format" and the template,
    // hence the size check before args[4] is read.
    if (args[0] == "image" && args.size() >= 5) {
      auto it = images_.find(args[4]);
      if (it == images_.end()) return ProcessAnswer::Exit(1, "", "No such image: " + args[4] + "\n");
      return ProcessAnswer::Exit(0, it->second);
    }
    if (args[0] == "build") {
      if (build_fails_) return ProcessAnswer::Exit(1, "boom\n");
      // The image is stored under the argument after "-t", so a later inspection of that reference
      // succeeds. The stored text has an ID but no digest, which is why the expected lines for
      // built images have no "with digest" part.
      auto t = std::find(args.begin(), args.end(), "-t");
      if (t == args.end() || t + 1 == args.end()) return ProcessAnswer::Exit(1, "no -t\n");
      images_[*(t + 1)] = "sha256:built\n";
      return ProcessAnswer::Exit(0);
    }
    // Any other command succeeds without output, so an unexpected one is noticed only through
    // log().
    return ProcessAnswer::Exit(0);
  }

  void present(const FakeImage& image) { images_[image.ref] = image.inspect; }
  // Renders the recorded calls in order, one string per command: {"pull", "--quiet", "x"} becomes
  // "pull|--quiet|x|". Calls to another program, such as the missing client, are left out.
  Lines log() {
    Lines lines;
    for (const auto& call : procs_.Calls()) {
      if (call.program != "docker") continue;
      std::string line;
      for (const auto& arg : call.args) line += arg + "|";
      for (char& ch : line) {
        if (ch == '\n') ch = '^';
      }
      lines.push_back(line);
    }
    return lines;
  }
  // The log() form of the full inspection, with "^" for the line breaks in the template. It must
  // match the command's arguments exactly, so a changed template has to be changed here as well.
  static std::string inspect(const std::string& ref) {
    return "image|inspect|--format|{{.Id}}^{{range .RepoDigests}}{{.}}^{{end}}|" + ref + "|";
  }
  // The log() form of the shorter query that comes before a preset build and asks only for the ID.
  static std::string exists(const std::string& ref) { return "image|inspect|--format|{{.Id}}|" + ref + "|"; }

  ResolvedImage resolve(const std::string& image) {
    return resolveImage(base::Context::Background(), controls_, image);
  }

  testutil::TempDir tmp_{"vantrel-test-resolve-"};
  std::string dir_;
  // Declared before the two clients because their initializers take it, and members are
  // initialized in order of declaration.
  testutil::FakeProcesses procs_;
  docker::Client docker_{"docker", "r", procs_};
  docker::Client missing_{kMissingDocker, "r", procs_};
  Builds builds_;
  std::map<std::string, std::string> images_;
  bool build_fails_ = false;
  ImageControls controls_;
};

// The error does not suppress the log lines, so the job log still says which image was meant. A
// preset has no reference at this point and its base stands in the image line, while an ordinary
// image keeps its trimmed text as the reference.
TEST_F(ResolveFakeTest, MissingDockerClient) {
  struct Case {
    std::string image, ref;
    Lines lines;
  } cases[] = {
      {"vantrel/node",
       "",
       {"Using image preset vantrel/node based on node:22-alpine", "Using docker image node:22-alpine ..."}},
      {" alpine:3.20 ", "alpine:3.20", {"Using docker image alpine:3.20 ..."}},
      // Preset names compare exactly.
      {"Vantrel/node", "Vantrel/node", {"Using docker image Vantrel/node ..."}},
  };
  controls_.Docker = &missing_;
  for (const auto& c : cases) {
    ResolvedImage got = resolve(c.image);
    EXPECT_EQ(got.Ref, c.ref) << c.image;
    EXPECT_EQ(got.Lines, c.lines) << c.image;
    EXPECT_EQ(got.Err.Message(), kNotAvailable) << c.image;
  }
}

// The image asked for has nothing to do with the broken preset and fails all the same. Both
// clients give the same error, so the presets are checked before the client's availability, and no
// Docker command is run. The wrapped error must still be recognizable as "not exist".
TEST_F(ResolveFakeTest, InvalidOperatorPresetFailsEveryImage) {
  const std::string path = dir_ + "/gone/Dockerfile";
  controls_.Presets["team/x"] = images::Override{.Dockerfile = path};
  for (const docker::Client* docker : {&docker_, &missing_}) {
    controls_.Docker = docker;
    ResolvedImage got = resolve(" alpine:3 ");
    EXPECT_EQ(got.Ref, "alpine:3");
    EXPECT_TRUE(got.Lines.empty());
    EXPECT_EQ(got.Err.Message(), "runner_system_failure: ci.presets team/x: dockerfile " + path + ": stat " +
                                     path + ": no such file or directory");
    EXPECT_TRUE(sys::IsNotExist(got.Err));
  }
  EXPECT_TRUE(log().empty());
}

// The pull fails in the fake client, yet resolution succeeds because the image is already present.
// An empty policy does not pull either. Of the two digests the second is reported, since its last
// segment "app" matches the image.
TEST_F(ResolveFakeTest, OrdinaryImagePulledOnlyUnderAlways) {
  struct Case {
    std::string policy;
    bool pulled;
  } cases[] = {{"always", true}, {"if-not-present", false}, {"never", false}, {"", false}};
  present({"team/app:1.2", "sha256:i\nother/lib@sha256:a\nmirror/team/app@sha256:b\n"});
  for (const auto& c : cases) {
    // Calls add up over the loop, so each policy needs an empty record for the comparison below.
    procs_.ForgetCalls();
    controls_.Pull = c.policy;
    ResolvedImage got = resolve(" team/app:1.2\n");
    EXPECT_TRUE(got.Err.ok()) << got.Err.Message();
    EXPECT_EQ(got.Ref, "team/app:1.2");
    EXPECT_EQ(
        got.Lines,
        (Lines{"Using docker image team/app:1.2 ...",
               "Using docker image sha256:i for team/app:1.2 with digest mirror/team/app@sha256:b ..."}));
    Lines want{inspect("team/app:1.2")};
    // The pull has to come before the inspection, so that the reported ID is that of the image
    // after the pull.
    if (c.pulled) want.insert(want.begin(), "pull|--quiet|team/app:1.2|");
    EXPECT_EQ(log(), want) << c.policy;
  }
}

// A failed inspection is not an error: without an ID or digest only the first line remains. The
// log also shows that "if-not-present" causes no pull at this stage.
TEST_F(ResolveFakeTest, AbsentOrdinaryImageGivesOneLine) {
  controls_.Pull = "if-not-present";
  for (const std::string image : {"node:22-alpine", "Vantrel/node"}) {
    ResolvedImage got = resolve(image);
    EXPECT_TRUE(got.Err.ok()) << got.Err.Message();
    EXPECT_EQ(got.Ref, image);
    EXPECT_EQ(got.Lines, Lines{"Using docker image " + image + " ..."});
  }
  EXPECT_EQ(log(), (Lines{inspect("node:22-alpine"), inspect("Vantrel/node")}));
}

// Docker would read such text as an option of its own command line. The check works on the trimmed
// text, so blanks in front of "-v/:/host" do not hide the dash, and it comes before any command,
// even under "always".
TEST_F(ResolveFakeTest, ImageTextThatReadsAsAnOptionIsRefused) {
  controls_.Pull = "always";
  for (const std::string image : {"--privileged", " -v/:/host "}) {
    ResolvedImage got = resolve(image);
    std::string text(base::TrimSpace(image));
    EXPECT_EQ(got.Ref, text);
    EXPECT_EQ(got.Lines, Lines{"Using docker image " + text + " ..."});
    EXPECT_EQ(got.Err.Message(), "image \"" + text + "\": a reference must not begin with \"-\"");
  }
  EXPECT_TRUE(log().empty());
}

// With "always" set, neither resolution may pull. The first finds no image under the reference and
// builds it, the second finds it there and skips the build; apart from the "Building" line both
// report the same.
TEST_F(ResolveFakeTest, BuiltInPresetBuiltOnceThenReusedWithoutPulling) {
  controls_.Pull = "always";
  present({"node:22-alpine", "sha256:n\nnode@sha256:base\n"});
  const std::string ref = *PresetRef(builtin("vantrel/node"));
  const Lines presetLines{"Using image preset vantrel/node based on node:22-alpine",
                          "Using docker image " + ref + " ...",
                          "Using docker image sha256:built for " + ref + " ...",
                          "Underlying image node:22-alpine with digest node@sha256:base ..."};

  ResolvedImage first = resolve("vantrel/node");
  EXPECT_TRUE(first.Err.ok()) << first.Err.Message();
  EXPECT_EQ(first.Ref, ref);
  Lines built{"Building image preset vantrel/node ..."};
  built.insert(built.end(), presetLines.begin(), presetLines.end());
  EXPECT_EQ(first.Lines, built);

  // The blanks around the name check that it is trimmed before the preset is looked up.
  ResolvedImage second = resolve(" vantrel/node ");
  EXPECT_TRUE(second.Err.ok()) << second.Err.Message();
  EXPECT_EQ(second.Ref, ref);
  EXPECT_EQ(second.Lines, presetLines);

  Lines commands = log();
  // Four commands for the first resolution (existence, build, two inspections) and three for the
  // second, which has no build. A fatal check, because the indexing below relies on the size.
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[0], exists(ref));
  // Only the start of the build command is compared; the arguments after the tag are left open.
  EXPECT_TRUE(commands[1].starts_with("build|--force-rm|--label|vantrel.preset=true|-t|" + ref + "|"))
      << commands[1];
  EXPECT_EQ(commands[2], inspect(ref));
  EXPECT_EQ(commands[3], inspect("node:22-alpine"));
  EXPECT_EQ(Lines(commands.begin() + 4, commands.end()),
            (Lines{exists(ref), inspect(ref), inspect("node:22-alpine")}));
}

// A different base must lead to a different reference, or an image built from the old base would
// be reused. The new base is not in the image map, so its line has no digest.
TEST_F(ResolveFakeTest, BaseImageOverrideBuildsANewImage) {
  controls_.Presets["vantrel/node"] = images::Override{.From = "node:23-alpine"};
  ResolvedImage got = resolve("vantrel/node");
  EXPECT_TRUE(got.Err.ok()) << got.Err.Message();
  EXPECT_NE(got.Ref, *PresetRef(builtin("vantrel/node")));
  EXPECT_TRUE(got.Ref.starts_with("vantrel/node:")) << got.Ref;
  EXPECT_EQ(got.Lines, (Lines{"Building image preset vantrel/node ...",
                              "Using image preset vantrel/node based on node:23-alpine",
                              "Using docker image " + got.Ref + " ...",
                              "Using docker image sha256:built for " + got.Ref + " ...",
                              "Underlying image node:23-alpine ..."}));
}

// The "Building" line is absent after a failure, and the empty reference leaves the caller nothing
// to run. The client's output becomes the inner error without its line break, and the outer
// message adds the failure class and the preset name.
TEST_F(ResolveFakeTest, FailedPresetBuild) {
  build_fails_ = true;
  ResolvedImage got = resolve("vantrel/python");
  EXPECT_EQ(got.Ref, "");
  EXPECT_EQ(got.Lines, Lines{"Using image preset vantrel/python based on python:3.12-alpine"});
  EXPECT_EQ(got.Err.Message(), "runner_system_failure: preset vantrel/python: boom");
  EXPECT_EQ(got.Err.Unwrap().Message(), "boom");
}

// Here the reference is the base itself, so one inspection serves for everything: no build, no
// underlying line, and no pull despite "always".
TEST_F(ResolveFakeTest, FixedImagePresetRunsItsImageWithoutBuildPullOrBaseInspection) {
  controls_.Pull = "always";
  controls_.Presets["team/node"] = images::Override{.Image = "node:22-alpine"};
  present({"node:22-alpine", "sha256:n\nnode@sha256:base\n"});
  ResolvedImage got = resolve("team/node");
  EXPECT_TRUE(got.Err.ok()) << got.Err.Message();
  EXPECT_EQ(got.Ref, "node:22-alpine");
  EXPECT_EQ(
      got.Lines,
      (Lines{"Using image preset team/node based on node:22-alpine", "Using docker image node:22-alpine ...",
             "Using docker image sha256:n for node:22-alpine with digest node@sha256:base ..."}));
  EXPECT_EQ(log(), Lines{inspect("node:22-alpine")});
}

// Blank text and text with a leading dash give an empty result without running a command.
// "-alpine" is put into the image map on purpose: if it were looked up, the result would hold an
// ID.
TEST_F(ResolveFakeTest, InspectionNeedsAReference) {
  struct Case {
    const docker::Client* docker;
    std::string ref;
  } cases[] = {{controls_.Docker, ""}, {controls_.Docker, "  "}, {controls_.Docker, "-alpine"}};
  present({"-alpine", "sha256:x\n"});
  present({"alpine", "sha256:x\n"});
  for (const auto& c : cases) {
    EXPECT_EQ(inspectImage(base::Context::Background(), *c.docker, c.ref), ImageInspect{}) << c.ref;
  }
  EXPECT_TRUE(log().empty());
  // The counterpart: a usable reference does reach the client and returns the stored ID.
  EXPECT_EQ(inspectImage(base::Context::Background(), *controls_.Docker, "alpine"),
            (ImageInspect{"sha256:x", {}}));
}

// Resolution against the real daemon, which has no registry to pull from.
class ResolveDockerTest : public testing::Test {
 protected:
  // The process ID keeps test processes that run at the same time on one daemon from using each
  // other's preset names and images.
  void SetUp() override { name_ = "vantrel-test-" + std::to_string(::getpid()) + "/resolve"; }
  // Removes the images recorded in made_. The result is dropped, so a failed removal does not fail
  // the test. dir_ is empty unless a test has set it, hence the check.
  void TearDown() override {
    for (const auto& ref : made_) {
      docker::Invocation inv;
      inv.args = {"image", "rm", "-f", ref};
      (void)docker_.Run(base::Context::Background(), inv);
    }
    if (!dir_.empty()) {
      ASSERT_TRUE(sys::RemoveAll(dir_).ok());
    }
  }
  std::string name_;
  std::string dir_;
  std::vector<std::string> made_;
  docker::Client docker_{"docker", "r", sys::SystemProcesses()};
  Builds builds_;
};

// The pull cannot succeed here, so this passes only if a failed pull is tolerated for an image
// that is present. The second line must end right after the reference, that is, without a digest.
TEST_F(ResolveDockerTest, PresentImageResolvesUnderAlwaysWithoutARegistry) {
  VANTREL_REQUIRE_DOCKER();
  ImageControls controls{.Docker = &docker_, .PresetBuilds = &builds_, .Pull = "always"};
  ResolvedImage got = resolveImage(base::Context::Background(), controls, testutil::kBusyboxImage);
  EXPECT_TRUE(got.Err.ok()) << got.Err.Message();
  EXPECT_EQ(got.Ref, testutil::kBusyboxImage);
  ASSERT_EQ(got.Lines.size(), 2u);
  EXPECT_EQ(got.Lines[0], "Using docker image vantrel-test/busybox:latest ...");
  EXPECT_TRUE(got.Lines[1].starts_with("Using docker image sha256:")) << got.Lines[1];
  EXPECT_TRUE(got.Lines[1].ends_with(" for vantrel-test/busybox:latest ...")) << got.Lines[1];
}

// The name is derived from the process ID so that no such image is expected on the daemon. Absence
// gives the one line and no error, as with the fake client.
TEST_F(ResolveDockerTest, AbsentImageUnderIfNotPresent) {
  VANTREL_REQUIRE_DOCKER();
  ImageControls controls{.Docker = &docker_, .PresetBuilds = &builds_, .Pull = "if-not-present"};
  const std::string absent = name_ + "-absent:1";
  ResolvedImage got = resolveImage(base::Context::Background(), controls, absent);
  EXPECT_TRUE(got.Err.ok()) << got.Err.Message();
  EXPECT_EQ(got.Ref, absent);
  EXPECT_EQ(got.Lines, Lines{"Using docker image " + absent + " ..."});
}

TEST_F(ResolveDockerTest, OperatorPresetBuiltOnFirstUseOnly) {
  VANTREL_REQUIRE_DOCKER();
  testutil::TempDir tmp{"vantrel-test-resolve-"};
  dir_ = tmp.path();
  const std::string dockerfile = dir_ + "/Dockerfile";
  // The base named in the log lines comes from the FROM line of this file, as the preset sets no
  // base of its own.
  ASSERT_TRUE(
      sys::WriteFile(dockerfile, "FROM vantrel-test/busybox:latest\nRUN echo resolve > /marker\n", 0644)
          .ok());
  ImageControls controls{.Docker = &docker_,
                         .PresetBuilds = &builds_,
                         .Pull = "always",
                         .Presets = {{name_, images::Override{.Dockerfile = dockerfile}}}};

  ResolvedImage first = resolveImage(base::Context::Background(), controls, name_);
  ASSERT_TRUE(first.Err.ok()) << first.Err.Message();
  // Recorded right after the build is known to have worked, so TearDown removes the image even if
  // a later check ends the test.
  made_.push_back(first.Ref);
  EXPECT_TRUE(first.Ref.starts_with(name_ + ":")) << first.Ref;
  ASSERT_EQ(first.Lines.size(), 5u);
  EXPECT_EQ(first.Lines[0], "Building image preset " + name_ + " ...");
  EXPECT_EQ(first.Lines[1], "Using image preset " + name_ + " based on vantrel-test/busybox:latest");
  EXPECT_EQ(first.Lines[2], "Using docker image " + first.Ref + " ...");
  EXPECT_TRUE(first.Lines[3].starts_with("Using docker image sha256:")) << first.Lines[3];
  EXPECT_EQ(first.Lines[4], "Underlying image vantrel-test/busybox:latest ...");

  ResolvedImage second = resolveImage(base::Context::Background(), controls, name_);
  ASSERT_TRUE(second.Err.ok()) << second.Err.Message();
  EXPECT_EQ(second.Ref, first.Ref);
  // The same lines without the first, "Building ...", which shows that the image was found and not
  // built again.
  EXPECT_EQ(second.Lines, Lines(first.Lines.begin() + 1, first.Lines.end()));
}

}  // namespace
}  // namespace vantrel::runner::imagebuild
