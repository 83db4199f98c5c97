/*
 * Checks the built-in image presets in two ways: their fields and Dockerfile text are compared
 * with fixed values, and the go preset's own build check is run by a real shell. For the second
 * part the GoCheck fixture cuts the last RUN step out of the Dockerfile and runs it with a fake
 * git against directories of different contents. Whether the status is zero decides those tests.
 */
#include "images/builtin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sys/fs.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::images {
namespace {

using Strings = std::vector<std::string>;

// Order counts: the list is compared element by element and must also match the order in the
// install line. The go preset has its own list, with git-daemon added.
const Strings kCommonTools = {"bash", "ca-certificates", "curl", "git"};

TEST(Builtin, ListsTheSevenPresetsInOrder) {
  const struct {
    std::string name, from, runtime;
    Strings tools;
  } want[] = {
      {"vantrel/base", "alpine:3.20", "Alpine 3.20", kCommonTools},
      {"vantrel/node", "node:22-alpine", "Node.js 22", kCommonTools},
      {"vantrel/python", "python:3.12-alpine", "Python 3.12", kCommonTools},
      {"vantrel/go",
       "golang:1.26-alpine",
       "Go 1.26",
       {"bash", "ca-certificates", "curl", "git", "git-daemon"}},
      {"vantrel/rust", "rust:1.81-alpine", "Rust 1.81", kCommonTools},
      {"vantrel/java", "eclipse-temurin:21-jdk-alpine", "Java 21", kCommonTools},
      {"vantrel/dotnet", "mcr.microsoft.com/dotnet/sdk:8.0", ".NET SDK 8", kCommonTools},
  };
  const auto got = Builtin();
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].Name, want[i].name);
    EXPECT_EQ(got[i].From, want[i].from);
    EXPECT_EQ(got[i].Runtime, want[i].runtime);
    EXPECT_EQ(got[i].Tools, want[i].tools);
    EXPECT_EQ(got[i].Direct, "");
    EXPECT_TRUE(IsBuiltinName(got[i].Name));
  }
}

// Every stored Dockerfile is: runtime comment, FROM, one install line (the
// go preset adds its comments and its check), each line ending in "\n".
TEST(Builtin, DockerfilesHaveTheStoredShape) {
  for (const auto& p : Builtin()) {
    SCOPED_TRACE(p.Name);
    const std::string& d = p.Dockerfile;
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '\n');
    EXPECT_TRUE(d.starts_with("# runtime: " + p.Runtime + "\nFROM " + p.From + "\n")) << d;
    std::string install;
    // Each tool brings its own leading blank, so the four common ones give " bash ca-certificates
    // curl git", ready to follow the command.
    for (const auto& t : p.Tools) install += " " + t;
    if (p.Name == "vantrel/dotnet") {
      EXPECT_NE(d.find("\nRUN apt-get update && apt-get install -y --no-install-recommends" + install +
                       " && rm -rf /var/lib/apt/lists/*\n"),
                std::string::npos)
          << d;
    } else {
      EXPECT_NE(d.find("\nRUN apk add --no-cache" + install + "\n"), std::string::npos) << d;
    }
    const size_t lines = static_cast<size_t>(std::count(d.begin(), d.end(), '\n'));
    EXPECT_EQ(lines, p.Name == "vantrel/go" ? 8u : 3u) << d;
  }
}

TEST(Builtin, IsBuiltinNameIsExact) {
  EXPECT_TRUE(IsBuiltinName("vantrel/dotnet"));
  EXPECT_FALSE(IsBuiltinName("Vantrel/node"));
  EXPECT_FALSE(IsBuiltinName("vantrel/node "));
  EXPECT_FALSE(IsBuiltinName("vantrel/"));
  EXPECT_FALSE(IsBuiltinName("node"));
  EXPECT_FALSE(IsBuiltinName("team/node"));
}

// The go preset's second RUN step must fail the build unless the git
// exec directory holds an executable git-http-backend and git-remote-http.
// Run it with a stand-in `git` that prints a directory we control.
class GoCheck : public ::testing::Test {
 protected:
  // Takes everything after the last "\nRUN ", five characters on, so the check has to stay the
  // final instruction of the Dockerfile. Returns "" when there is no go preset.
  static std::string checkScript() {
    for (const auto& p : Builtin()) {
      if (p.Name != "vantrel/go") continue;
      const std::string& d = p.Dockerfile;
      const size_t at = d.rfind("\nRUN ");
      std::string step = d.substr(at + 5);
      // The step is one shell command written over two lines.
      const size_t cont = step.find("\\\n");
      if (cont != std::string::npos) step.erase(cont, 2);
      return step;
    }
    return "";
  }

  // Returns the raw status of std::system, meant for comparing with 0 and not as an exit code. The
  // checks inside use EXPECT because ASSERT needs a function returning void.
  int run(const std::string& execDir) {
    const std::string bin = dir_ / "bin";
    EXPECT_TRUE(sys::MkdirAll(bin, 0755).ok());
    EXPECT_TRUE(sys::WriteFile(bin + "/git", "#!/bin/sh\necho '" + execDir + "'\n", 0755).ok());
    const std::string script = dir_ / "check.sh";
    EXPECT_TRUE(sys::WriteFile(script, checkScript(), 0644).ok());
    // The fake git comes first on the PATH and hides an installed one; the system directories stay
    // for other tools the step may call.
    const std::string cmd = "PATH='" + bin + "':/usr/bin:/bin sh '" + script + "' 2>/dev/null";
    return std::system(cmd.c_str());
  }

  testutil::TempDir dir_;
};

TEST_F(GoCheck, PassesWhenBothProgramsArePresent) {
  VANTREL_SKIP_ON_WINDOWS("the check is a /bin/sh script");
  // An empty script would exit with 0 and let this test pass without checking a thing.
  ASSERT_NE(checkScript(), "");
  const std::string exec = dir_ / "exec";
  ASSERT_TRUE(sys::MkdirAll(exec, 0755).ok());
  ASSERT_TRUE(sys::WriteFile(exec + "/git-http-backend", "", 0755).ok());
  // Mode 0644 is enough here: the helper just has to exist, while the backend must be executable
  // too.
  ASSERT_TRUE(sys::WriteFile(exec + "/git-remote-http", "", 0644).ok());
  EXPECT_EQ(run(exec), 0);
}

TEST_F(GoCheck, FailsWhenABackendIsMissingOrNotExecutable) {
  VANTREL_SKIP_ON_WINDOWS("the check is a /bin/sh script");
  const struct {
    std::string name;
    bool backend;
    mode_t backend_mode;
    bool remote;
  } cases[] = {
      {"no backend", false, 0, true},
      {"backend not executable", true, 0644, true},
      {"no remote helper", true, 0755, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The index, taken from the address of the reference, gives each case a directory of its own,
    // so files from an earlier case can't satisfy the check.
    const std::string exec = dir_ / ("exec-" + std::to_string(&c - cases));
    ASSERT_TRUE(sys::MkdirAll(exec, 0755).ok());
    if (c.backend) {
      ASSERT_TRUE(sys::WriteFile(exec + "/git-http-backend", "", c.backend_mode).ok());
    }
    if (c.remote) {
      ASSERT_TRUE(sys::WriteFile(exec + "/git-remote-http", "", 0644).ok());
    }
    EXPECT_NE(run(exec), 0);
  }
}

TEST_F(GoCheck, FailsWhenTheBackendIsADirectory) {
  VANTREL_SKIP_ON_WINDOWS("the check is a /bin/sh script");
  const std::string exec = dir_ / "exec";
  // A directory of mode 0755 passes a plain test for execute permission, so the check has to ask
  // for more than that.
  ASSERT_TRUE(sys::MkdirAll(exec + "/git-http-backend", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(exec + "/git-remote-http", "", 0644).ok());
  EXPECT_NE(run(exec), 0);
}

}  // namespace
}  // namespace vantrel::images
