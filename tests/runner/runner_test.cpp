#include "runner/runner.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"

namespace vantrel::runner {
namespace {

TEST(JobRunArgsTest, OrderOfTheDockerRunArguments) {
  Runner r("git", "docker", "/data", "bridge");
  runnercfg::Settings s = runnercfg::Defaults(1);
  r.Configure({}, s);
  EXPECT_EQ(r.jobRunArgs("vantrel-job-42", "bridge", "/data/work/42", {"FOO"}, "alpine:3"),
            (std::vector<std::string>{"run", "--rm", "--name", "vantrel-job-42", "--network", "bridge", "-v",
                                      "/data/work/42:/workspace", "-w", "/workspace", "-e", "FOO", "--entrypoint",
                                      "sh", "alpine:3", "/workspace/.vantrel-job.sh"}));
  s.PullPolicy = "never";
  s.CPUs = 1.5;
  s.MemoryMB = 512;
  r.Configure({}, s);
  EXPECT_EQ(r.jobRunArgs("c", "n", "/w", {"A", "B"}, "img"),
            (std::vector<std::string>{"run", "--rm", "--name", "c", "--network", "n", "-v", "/w:/workspace", "-w",
                                      "/workspace", "--cpus", "1.5", "--memory", "512m", "--pull", "never", "-e",
                                      "A", "-e", "B", "--entrypoint", "sh", "img", "/workspace/.vantrel-job.sh"}));
  EXPECT_TRUE(r.controls().set);
  EXPECT_EQ(r.controls().pull, "never");
  EXPECT_EQ(r.storage(), "/data");
}

// A job run against a stand-in Docker client that records its `run`
// arguments and environment, with a real git repository to clone.
class RunRemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-runremote-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_FALSE(base::WriteFile(dir_ + "/docker",
                                 "#!/bin/sh\nD=" + dir_ + "\ncase \"$1\" in\n"
                                 "image) echo sha256:feed ;;\n"
                                 "run) printf '%s\\n' \"$@\" > $D/run-args; echo \"FOO=$FOO\" > $D/run-env;"
                                 " echo out-line; echo err-line >&2; exit ${EXIT:-0} ;;\n"
                                 "esac\n",
                                 0755));
    git({"init", "-q", "-b", "main", dir_ + "/repo"});
    ASSERT_FALSE(base::WriteFile(dir_ + "/repo/f.txt", "x", 0644));
    git({"-C", dir_ + "/repo", "add", "f.txt"});
    git({"-C", dir_ + "/repo", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"});
    sha_ = std::string(base::TrimSpace(git({"-C", dir_ + "/repo", "rev-parse", "HEAD"})));
  }
  void TearDown() override { ASSERT_FALSE(base::RemoveAll(dir_)); }

  std::string git(std::vector<std::string> args) {
    base::Command cmd;
    cmd.program = "git";
    cmd.args = std::move(args);
    cmd.env = base::Environ();
    auto r = base::Run(base::Context::Background(), cmd);
    EXPECT_TRUE(r.ok() && r->ok()) << (r.ok() ? r->err : r.error().Message());
    return r.ok() ? r->out : "";
  }
  base::Error run(Runner& r, RemotePayload p, std::string& log) {
    DirOp clone = [&](const base::Context&, const std::string& d) {
      git({"clone", "-q", dir_ + "/repo", d});
      return base::Error();
    };
    DirOp inputs = [](const base::Context&, const std::string&) { return base::Error(); };
    return r.RunRemote(base::Context::Background(), dir_ + "/data/work/42", [&](std::string_view l) { log += l; },
                       clone, inputs, p);
  }
  RemotePayload payload() {
    RemotePayload p;
    p.JobID = 42;
    p.Job.ID = 42;
    p.Job.Image = "alpine:3";
    p.SHA = sha_;
    p.Script = "echo hi\n";
    p.Env = {{"FOO", "secret-value"}};
    return p;
  }

  std::string dir_, sha_;
};

TEST_F(RunRemoteTest, RunsTheContainerWithNamesOnlyAndTheDefaultNetwork) {
  Runner r("git", dir_ + "/docker", dir_ + "/data", "");
  std::string log;
  base::Error err = run(r, payload(), log);
  ASSERT_FALSE(err) << err.Message() << "\n" << log;
  std::string args = *base::ReadFile(dir_ + "/run-args");
  EXPECT_EQ(args, "run\n--rm\n--name\nvantrel-job-42\n--network\nbridge\n-v\n" + dir_ +
                      "/data/work/42:/workspace\n-w\n/workspace\n-e\nFOO\n--entrypoint\nsh\nalpine:3\n"
                      "/workspace/.vantrel-job.sh\n");
  EXPECT_EQ(*base::ReadFile(dir_ + "/run-env"), "FOO=secret-value\n");
  EXPECT_EQ(*base::ReadFile(dir_ + "/data/work/42/.vantrel-job.sh"), "echo hi\n");
  EXPECT_NE(log.find("\tout-line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\terr-line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tsection_end:prepare:done\t"), std::string::npos) << log;
}

TEST_F(RunRemoteTest, FailuresCarryTheirStep) {
  Runner r("git", dir_ + "/docker", dir_ + "/data", "host");
  std::string log;
  RemotePayload p = payload();
  p.SHA = "--orphan=x";  // read as a commit, never as an option
  base::Error err = run(r, p, log);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("checkout --orphan=x: ", 0), 0u) << err.Message();
  EXPECT_NE(log.find("section_end:prepare:done"), std::string::npos);

  p = payload();
  p.Job.ArtifactPaths = {"nope.txt"};
  err = run(r, p, log);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "artifact nope.txt ontbreekt");
  EXPECT_NE(base::ReadFile(dir_ + "/run-args")->find("--network\nhost\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::runner
