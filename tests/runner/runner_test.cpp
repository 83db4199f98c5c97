#include "runner/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"

namespace vantrel::runner {
namespace {

TEST(JobRunArgsTest, OrderOfTheDockerRunArguments) {
  Runner r("git", "docker", "/data", "bridge", "0123456789abcdef");
  runnercfg::Settings s = runnercfg::Defaults(1);
  r.Configure({}, s);
  EXPECT_EQ(r.jobRunArgs("vantrel-job-42", "bridge", "/data/work/42", {"FOO"}, "alpine:3"),
            (std::vector<std::string>{"run", "--rm", "--name", "vantrel-job-42", "--label",
                                      "vantrel.runner=0123456789abcdef", "--network", "bridge", "-v",
                                      "/data/work/42:/workspace", "-w", "/workspace", "-e", "FOO", "--entrypoint",
                                      "sh", "alpine:3", "/workspace/.vantrel-job.sh"}));
  s.PullPolicy = "never";
  s.CPUs = 1.5;
  s.MemoryMB = 512;
  r.Configure({}, s);
  EXPECT_EQ(r.jobRunArgs("c", "n", "/w", {"A", "B"}, "img"),
            (std::vector<std::string>{"run", "--rm", "--name", "c", "--label", "vantrel.runner=0123456789abcdef",
                                      "--network", "n", "-v", "/w:/workspace", "-w",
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
                                 " tr '\\0' '\\n' < /proc/$$/environ | grep ^FOO= >> $D/run-env;"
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
  Runner r("git", dir_ + "/docker", dir_ + "/data", "", "feedfacefeedface");
  std::string log;
  // The runner's own environment has FOO too: the job's value wins.
  ASSERT_EQ(::setenv("FOO", "runner-value", 1), 0);
  base::Error err = run(r, payload(), log);
  ::unsetenv("FOO");
  ASSERT_FALSE(err) << err.Message() << "\n" << log;
  std::string args = *base::ReadFile(dir_ + "/run-args");
  EXPECT_EQ(args, "run\n--rm\n--name\nvantrel-job-42\n--label\nvantrel.runner=feedfacefeedface\n--network\n"
                  "bridge\n-v\n" + dir_ +
                      "/data/work/42:/workspace\n-w\n/workspace\n-e\nFOO\n--entrypoint\nsh\nalpine:3\n"
                      "/workspace/.vantrel-job.sh\n");
  EXPECT_EQ(*base::ReadFile(dir_ + "/run-env"), "FOO=secret-value\nFOO=secret-value\n");
  EXPECT_EQ(*base::ReadFile(dir_ + "/data/work/42/.vantrel-job.sh"), "echo hi\n");
  EXPECT_NE(log.find("\tout-line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\terr-line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tsection_end:prepare:done\t"), std::string::npos) << log;
}

TEST_F(RunRemoteTest, FailuresCarryTheirStep) {
  Runner r("git", dir_ + "/docker", dir_ + "/data", "host", "feedfacefeedface");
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

// A client that logs every call to <dir>/calls and answers inspections of
// the job container from <dir>/job-container ("<ID> <label>"); its `run`
// signals "reached" and waits for a line on "release" first.
std::string holdingClient(const std::string& dir) {
  std::string path = dir + "/docker";
  EXPECT_FALSE(base::WriteFile(path,
                               "#!/bin/sh\nD=" + dir + "\necho \"$*\" >> $D/calls\ncase \"$1\" in\n"
                               "image) echo sha256:feed ;;\n"
                               "container) [ -f $D/job-container ] || exit 1; cat $D/job-container ;;\n"
                               "run) echo reached > $D/reached; read l < $D/release; echo ran ;;\n"
                               "esac\n",
                               0755));
  return path;
}

TEST_F(RunRemoteTest, TheSameJobTwiceAtOnceFailsTheSecondAndLeavesTheFirstAlone) {
  std::string docker = holdingClient(dir_);
  for (const char* fifo : {"/reached", "/release"}) ASSERT_EQ(::mkfifo((dir_ + fifo).c_str(), 0600), 0);
  int reached = ::open((dir_ + "/reached").c_str(), O_RDWR);
  int release = ::open((dir_ + "/release").c_str(), O_RDWR);
  ASSERT_GE(reached, 0);
  ASSERT_GE(release, 0);

  Runner first("git", docker, dir_ + "/data", "", "feedfacefeedface");
  std::string first_log;
  base::Error first_err = base::Error("not run");
  std::thread job([&] { first_err = run(first, payload(), first_log); });
  pollfd p{reached, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 300'000), 1);  // the first job's container runs
  const std::string calls_before = *base::ReadFile(dir_ + "/calls");

  Runner second("git", docker, dir_ + "/data", "", "feedfacefeedface");
  std::string second_log;
  RemotePayload again = payload();
  again.Script = "echo second\n";
  base::Error second_err = run(second, again, second_log);
  ASSERT_TRUE(second_err);
  EXPECT_EQ(second_err.Message(),
            "runner_system_failure: workspace " + dir_ + "/data/work/42 is in use by another job of this runner");
  // The second ran no Docker command and left the workspace as it was.
  EXPECT_EQ(*base::ReadFile(dir_ + "/calls"), calls_before);
  EXPECT_EQ(*base::ReadFile(dir_ + "/data/work/42/.vantrel-job.sh"), "echo hi\n");
  EXPECT_NE(second_log.find("section_end:prepare:done"), std::string::npos) << second_log;

  ASSERT_EQ(::write(release, "go\n", 3), 3);
  job.join();
  ::close(reached);
  ::close(release);
  EXPECT_FALSE(first_err) << first_err.Message();
  EXPECT_NE(first_log.find("\tran\n"), std::string::npos) << first_log;
  // Once the first is done the names are free again.
  ASSERT_EQ(::unlink((dir_ + "/reached").c_str()), 0);
  ASSERT_EQ(::unlink((dir_ + "/release").c_str()), 0);
  ASSERT_FALSE(base::WriteFile(dir_ + "/reached", "", 0644));
  ASSERT_FALSE(base::WriteFile(dir_ + "/release", "go\n", 0644));
  base::Error later = run(second, again, second_log);
  EXPECT_FALSE(later) << later.Message();
}

constexpr const char* kNotOurs =
    "runner_system_failure: container vantrel-job-42 already exists and does not belong to this runner";

TEST_F(RunRemoteTest, JobContainerNameTakenByOthersFailsTheJobUntouched) {
  std::string docker = holdingClient(dir_);
  ASSERT_FALSE(base::WriteFile(dir_ + "/release", "go\n", 0644));
  struct Case {
    std::string label;
    std::string error;  // empty: success, the leftover removed
    std::string removal;
  } cases[] = {
      {"feedfacefeedface", "", "rm -f 0abc"},
      {"someone-else", kNotOurs, ""},
      {"<no value>", kNotOurs, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(base::WriteFile(dir_ + "/job-container", "0abc " + c.label + "\n", 0644));
    ASSERT_FALSE(base::WriteFile(dir_ + "/calls", "", 0644));
    Runner r("git", docker, dir_ + "/data", "", "feedfacefeedface");
    std::string log;
    base::Error err = run(r, payload(), log);
    EXPECT_EQ(err ? err.Message() : "", c.error);
    auto calls = base::Split(base::TrimSpace(*base::ReadFile(dir_ + "/calls")), '\n');
    int runs = 0, removals = 0;
    for (const auto& call : calls) {
      if (call.rfind("run ", 0) == 0) ++runs;
      if (call.rfind("rm ", 0) == 0) {
        ++removals;
        EXPECT_EQ(call, c.removal);
      }
    }
    // A leftover of this runner is removed before the run and the
    // container is looked for (and removed by its ID, if still there)
    // after it; a foreign one is never removed and nothing runs.
    EXPECT_EQ(runs, c.error.empty() ? 1 : 0);
    EXPECT_EQ(removals, c.error.empty() ? 2 : 0);
  }
}

}  // namespace
}  // namespace vantrel::runner
