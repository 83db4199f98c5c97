#include "runner/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <gtest/gtest.h>

#include <thread>

#include "sys/fs.h"
#include "sys/process.h"
#include "base/strings.h"
#include "runner/testdata/git.h"
#include "testutil/temp_dir.h"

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

TEST(ContainerGoneTest, OnlyAContainerRunToItsEndIsGone) {
  struct Case {
    int code, signal;
    bool killed, gone;
  } cases[] = {
      {0, 0, false, true},     {1, 0, false, true},   {124, 0, false, true},  {137, 0, false, true},
      {125, 0, false, false},  {126, 0, false, false}, {127, 0, false, false}, {-1, 9, false, false},
      {-1, 9, true, false},    {0, 0, true, false},
  };
  for (const auto& c : cases) {
    sys::Exit exit;
    exit.code = c.code;
    exit.signal = c.signal;
    exit.killed = c.killed;
    EXPECT_EQ(containerGone(exit), c.gone) << "code " << c.code << " signal " << c.signal << " killed " << c.killed;
  }
}

#if !defined(_WIN32)
// A job run against a stand-in Docker client that records its `run`
// arguments and environment, with a real git repository to clone.
class RunRemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(sys::WriteFile(dir_ + "/docker",
                                 "#!/bin/sh\nD=" + dir_ + "\ncase \"$1\" in\n"
                                 "image) echo sha256:feed ;;\n"
                                 "run) printf '%s\\n' \"$@\" > $D/run-args; echo \"FOO=$FOO\" > $D/run-env;"
                                 " tr '\\0' '\\n' < /proc/$$/environ | grep ^FOO= >> $D/run-env;"
                                 " echo out-line; echo err-line >&2; exit ${EXIT:-0} ;;\n"
                                 "esac\n",
                                 0755));
    git({"init", "-q", "-b", "main", dir_ + "/repo"});
    ASSERT_FALSE(sys::WriteFile(dir_ + "/repo/f.txt", "x", 0644));
    git({"-C", dir_ + "/repo", "add", "f.txt"});
    git({"-C", dir_ + "/repo", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"});
    sha_ = std::string(base::TrimSpace(git({"-C", dir_ + "/repo", "rev-parse", "HEAD"})));
  }
  void TearDown() override { ASSERT_FALSE(sys::RemoveAll(dir_)); }

  std::string git(std::vector<std::string> args) { return fixture::Git(std::move(args)); }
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

  testutil::TempDir tmp_{"vantrel-runremote-"};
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
  std::string args = *sys::ReadFile(dir_ + "/run-args");
  // The client reports the container's ID into a file of a private
  // directory of its own, gone once the job is.
  auto lines = base::Split(args, '\n');
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[1], "--cidfile");
  EXPECT_EQ(sys::Dir(lines[2]).find("vantrel-cid-"), sys::Dir(sys::Dir(lines[2])).size() + 1) << lines[2];
  EXPECT_FALSE(sys::ReadFile(lines[2]).ok());
  args.erase(args.find("--cidfile\n"), std::string("--cidfile\n").size() + lines[2].size() + 1);
  EXPECT_EQ(args, "run\n--rm\n--name\nvantrel-job-42\n--label\nvantrel.runner=feedfacefeedface\n--network\n"
                  "bridge\n-v\n" + dir_ +
                      "/data/work/42:/workspace\n-w\n/workspace\n-e\nFOO\n--entrypoint\nsh\nalpine:3\n"
                      "/workspace/.vantrel-job.sh\n");
  EXPECT_EQ(*sys::ReadFile(dir_ + "/run-env"), "FOO=secret-value\nFOO=secret-value\n");
  EXPECT_EQ(*sys::ReadFile(dir_ + "/data/work/42/.vantrel-job.sh"), "echo hi\n");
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
  EXPECT_EQ(err.Message(), "checkout --orphan=x: a commit name must not begin with \"-\"");
  EXPECT_NE(log.find("section_end:prepare:done"), std::string::npos);

  p = payload();
  p.Job.ArtifactPaths = {"nope.txt"};
  err = run(r, p, log);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "artifact nope.txt ontbreekt");
  EXPECT_NE(sys::ReadFile(dir_ + "/run-args")->find("--network\nhost\n"), std::string::npos);
}

// A client that logs every call to <dir>/calls and answers inspections of
// the container "vantrel-job-42" from <dir>/job-container ("<ID> <label>"); its `run`
// signals "reached" and waits for a line on "release" first.
std::string holdingClient(const std::string& dir) {
  std::string path = dir + "/docker";
  EXPECT_FALSE(sys::WriteFile(path,
                               "#!/bin/sh\nD=" + dir + "\necho \"$*\" >> $D/calls\ncase \"$1\" in\n"
                               "image) echo sha256:feed ;;\n"
                               "container) [ -f $D/job-container ] && [ \"$5\" = vantrel-job-42 ] || exit 1;"
                               " cat $D/job-container ;;\n"
                               "run) echo reached > $D/reached; read l < $D/release; echo ran;"
                               " exit $(cat $D/run-exit 2>/dev/null || echo 0) ;;\n"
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
  const std::string calls_before = *sys::ReadFile(dir_ + "/calls");

  Runner second("git", docker, dir_ + "/data", "", "feedfacefeedface");
  std::string second_log;
  RemotePayload again = payload();
  again.Script = "echo second\n";
  base::Error second_err = run(second, again, second_log);
  ASSERT_TRUE(second_err);
  EXPECT_EQ(second_err.Message(),
            "runner_system_failure: workspace " + dir_ + "/data/work/42 is in use by another job of this runner");
  // The second ran no Docker command and left the workspace as it was.
  EXPECT_EQ(*sys::ReadFile(dir_ + "/calls"), calls_before);
  EXPECT_EQ(*sys::ReadFile(dir_ + "/data/work/42/.vantrel-job.sh"), "echo hi\n");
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
  ASSERT_FALSE(sys::WriteFile(dir_ + "/reached", "", 0644));
  ASSERT_FALSE(sys::WriteFile(dir_ + "/release", "go\n", 0644));
  base::Error later = run(second, again, second_log);
  EXPECT_FALSE(later) << later.Message();
}

TEST_F(RunRemoteTest, JobContainerNameTakenByOthersRunsTheJobUnderTheSuffixedName) {
  std::string docker = holdingClient(dir_);
  ASSERT_FALSE(sys::WriteFile(dir_ + "/release", "go\n", 0644));
  struct Case {
    std::string label;
    std::string run_exit;  // the `docker run` client's exit status
    std::string error;     // empty: success
    std::string name;      // the job container's name
    int removals;
  } cases[] = {
      // The client ran the container to its end: --rm removed it, and
      // only the leftover before the run is removed.
      {"feedfacefeedface", "0", "", "vantrel-job-42", 1},
      {"feedfacefeedface", "3", "container ended with an error: exit status 3", "vantrel-job-42", 1},
      // The client's own failure may leave the container: it is looked for
      // after the run and removed by its ID.
      {"feedfacefeedface", "125", "container ended with an error: exit status 125", "vantrel-job-42", 2},
      // Another runner's container, or one without the label, keeps the
      // name: the job runs under the name with the runner id's first 8
      // characters behind, and the other container is never removed.
      {"someone-else", "0", "", "vantrel-job-42-feedface", 0},
      {"<no value>", "0", "", "vantrel-job-42-feedface", 0},
      {"someone-else", "125", "container ended with an error: exit status 125", "vantrel-job-42-feedface", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.run_exit);
    ASSERT_FALSE(sys::WriteFile(dir_ + "/job-container", "0abc " + c.label + "\n", 0644));
    ASSERT_FALSE(sys::WriteFile(dir_ + "/run-exit", c.run_exit + "\n", 0644));
    ASSERT_FALSE(sys::WriteFile(dir_ + "/calls", "", 0644));
    Runner r("git", docker, dir_ + "/data", "", "feedfacefeedface");
    std::string log;
    base::Error err = run(r, payload(), log);
    EXPECT_EQ(err ? err.Message() : "", c.error);
    auto calls = base::Split(base::TrimSpace(*sys::ReadFile(dir_ + "/calls")), '\n');
    int runs = 0, removals = 0;
    for (const auto& call : calls) {
      if (call.rfind("run ", 0) == 0) {
        ++runs;
        EXPECT_NE(call.find(" --name " + c.name + " "), std::string::npos) << call;
      }
      if (call.rfind("rm ", 0) == 0) {
        ++removals;
        EXPECT_EQ(call, "rm -f 0abc");
      }
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(removals, c.removals);
  }
}

// Another runner takes the plain name after this one found it free and
// before its `docker run`: the daemon refuses the name (exit 125, the
// container ID file left empty or removed, the name held by another or the
// refusal in the client's output), and the job starts over once under its
// suffixed name. A container that was created (its ID in the
// file) has run the job: its exit 125 is the job's own, never a reason to
// run the job again.
TEST_F(RunRemoteTest, NameTakenBetweenTheLookAndTheRunStartsOverOnce) {
  std::string docker = dir_ + "/docker";
  ASSERT_FALSE(sys::WriteFile(
      docker,
      "#!/bin/sh\nD=" + dir_ + "\necho \"$*\" >> $D/calls\ncase \"$1\" in\n"
      "image) echo sha256:feed ;;\n"
      "container) [ -f $D/taken ] && [ \"$5\" = vantrel-job-42 ] || exit 1; echo '0abc other' ;;\n"
      "run) prev=; for a; do case $prev in --cidfile) cid=$a ;; --name) name=$a ;; esac; prev=$a; done\n"
      "  if [ \"$name\" = vantrel-job-42 ]; then\n"
      "    mode=$(cat $D/mode)\n"
      "    case $mode in absent|empty|created) touch $D/taken ;; esac\n"
      "    [ $mode = empty ] && : > \"$cid\"\n"
      "    [ $mode = created ] && echo 0def > \"$cid\"\n"
      "    [ $mode = other-failure ] && { echo 'docker: invalid reference format.' >&2; exit 125; }\n"
      "    echo 'docker: Error response from daemon: Conflict. The container name \"/vantrel-job-42\" is already"
      " in use by container \"0abc\".' >&2; exit 125\n"
      "  fi\n"
      "  echo ran ;;\n"
      "esac\n",
      0755));
  struct Case {
    std::string mode;  // what the refused client left in the ID file
    std::string error;
    std::vector<std::string> names;  // of the runs, in order
  } cases[] = {
      {"absent", "", {"vantrel-job-42", "vantrel-job-42-feedface"}},
      {"empty", "", {"vantrel-job-42", "vantrel-job-42-feedface"}},
      // The other runner's container has ended and gone before the look:
      // the client's own output says why it failed.
      {"gone", "", {"vantrel-job-42", "vantrel-job-42-feedface"}},
      // The job itself printed the refusal and ended with 125.
      {"created", "container ended with an error: exit status 125", {"vantrel-job-42"}},
      // The client failed for another reason: nothing is taken, and the
      // job is not started again.
      {"other-failure", "container ended with an error: exit status 125", {"vantrel-job-42"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_FALSE(sys::WriteFile(dir_ + "/mode", c.mode + "\n", 0644));
    ASSERT_FALSE(sys::WriteFile(dir_ + "/calls", "", 0644));
    (void)sys::RemoveAll(dir_ + "/taken");
    Runner r("git", docker, dir_ + "/data", "", "feedfacefeedface");
    std::string log;
    base::Error err = run(r, payload(), log);
    EXPECT_EQ(err ? err.Message() : "", c.error) << log;
    std::vector<std::string> names;
    for (const auto& call : base::Split(base::TrimSpace(*sys::ReadFile(dir_ + "/calls")), '\n')) {
      // The other runner's container is never removed.
      EXPECT_NE(call.rfind("rm ", 0), 0u) << call;
      if (call.rfind("run ", 0) != 0) continue;
      size_t at = call.find(" --name ") + 8;
      names.push_back(call.substr(at, call.find(' ', at) - at));
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(log.find("\tran\n") != std::string::npos, c.error.empty()) << log;
  }
}

TEST_F(RunRemoteTest, ImagesAreResolvedWhileTheWorkspaceIsPrepared) {
  // A client that signals each image inspection on the fifo "inspected".
  std::string docker = dir_ + "/docker";
  ASSERT_FALSE(sys::WriteFile(docker,
                               "#!/bin/sh\nD=" + dir_ + "\necho \"$*\" >> $D/calls\ncase \"$1\" in\n"
                               "image) echo inspected > $D/inspected; echo sha256:feed ;;\n"
                               "container) exit 1 ;;\n"
                               "run) echo ran ;;\n"
                               "esac\n",
                               0755));
  ASSERT_EQ(::mkfifo((dir_ + "/inspected").c_str(), 0600), 0);
  int inspected = ::open((dir_ + "/inspected").c_str(), O_RDWR);
  ASSERT_GE(inspected, 0);
  Runner r("git", docker, dir_ + "/data", "", "feedfacefeedface");
  // The clone returns only once the image has been inspected: done one
  // after the other, the job would fail with the clone's error.
  auto cloneAfterInspect = [&](base::Error result) {
    return [&, result](const base::Context&, const std::string& d) -> base::Error {
      pollfd p{inspected, POLLIN, 0};
      if (::poll(&p, 1, 60'000) != 1) return base::Error("no image inspection while cloning");
      char buf[64];
      if (::read(inspected, buf, sizeof buf) <= 0) return base::Error("reading the fifo failed");
      git({"clone", "-q", dir_ + "/repo", d});
      return result;
    };
  };
  DirOp inputs = [](const base::Context&, const std::string&) { return base::Error(); };
  std::string log;
  base::Error err = r.RunRemote(base::Context::Background(), dir_ + "/data/work/42",
                                [&](std::string_view l) { log += std::string(l) + "\n"; },
                                cloneAfterInspect(base::Error()), inputs, payload());
  ASSERT_FALSE(err) << err.Message();
  // The image lines still come where they belong: inside "prepare", after
  // the workspace steps, before the section ends and the container runs.
  size_t image = log.find("Using docker image alpine:3 ...");
  size_t end = log.find("section_end:prepare");
  size_t ran = log.find("\tran\n");
  ASSERT_NE(image, std::string::npos) << log;
  EXPECT_LT(image, end) << log;
  EXPECT_LT(end, ran) << log;

  // A failed clone reports only itself: no image line, no container run.
  ASSERT_FALSE(sys::WriteFile(dir_ + "/calls", "", 0644));
  log.clear();
  err = r.RunRemote(base::Context::Background(), dir_ + "/data/work/42",
                    [&](std::string_view l) { log += std::string(l) + "\n"; },
                    cloneAfterInspect(base::Error("denied")), inputs, payload());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "clone: denied");
  EXPECT_EQ(log.find("Using docker image"), std::string::npos) << log;
  EXPECT_NE(log.find("section_end:prepare"), std::string::npos) << log;
  EXPECT_EQ(sys::ReadFile(dir_ + "/calls")->find("run "), std::string::npos);
  ::close(inspected);
}

#else
constexpr const char* kRunRemoteSkip = "POSIX only: the stand-in Docker client is a /bin/sh script using FIFOs, "
                                       "and the workspace is a git clone";
TEST(RunRemoteTest, RunsTheContainerWithNamesOnlyAndTheDefaultNetwork) { GTEST_SKIP() << kRunRemoteSkip; }
TEST(RunRemoteTest, FailuresCarryTheirStep) { GTEST_SKIP() << kRunRemoteSkip; }
TEST(RunRemoteTest, TheSameJobTwiceAtOnceFailsTheSecondAndLeavesTheFirstAlone) { GTEST_SKIP() << kRunRemoteSkip; }
TEST(RunRemoteTest, JobContainerNameTakenByOthersRunsTheJobUnderTheSuffixedName) { GTEST_SKIP() << kRunRemoteSkip; }
TEST(RunRemoteTest, NameTakenBetweenTheLookAndTheRunStartsOverOnce) { GTEST_SKIP() << kRunRemoteSkip; }
TEST(RunRemoteTest, ImagesAreResolvedWhileTheWorkspaceIsPrepared) { GTEST_SKIP() << kRunRemoteSkip; }
#endif

}  // namespace
}  // namespace vantrel::runner
