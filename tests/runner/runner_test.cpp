#include "runner/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "base/mutex.h"
#include "base/strings.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "testutil/fake_processes.h"
#include "testutil/shared.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

TEST(JobRunArgsTest, OrderOfTheDockerRunArguments) {
  testutil::TestShared shared("docker", "0123456789abcdef", sys::SystemProcesses());
  Runner r("git", "/data", "bridge", shared);
  runnercfg::Settings s = runnercfg::Defaults(1);
  r.Configure({}, s);
  EXPECT_EQ(r.jobRunArgs("vantrel-job-42", "bridge", "/data/work/42", {"FOO"}, "alpine:3"),
            (std::vector<std::string>{"run", "--name", "vantrel-job-42", "--label",
                                      "vantrel.runner=0123456789abcdef", "--network", "bridge", "-v",
                                      "/data/work/42:/workspace", "-w", "/workspace", "-e", "FOO",
                                      "--entrypoint", "sh", "alpine:3", "/workspace/.vantrel-job.sh"}));
  s.PullPolicy = "never";
  s.CPUs = 1.5;
  s.MemoryMB = 512;
  r.Configure({}, s);
  EXPECT_EQ(r.jobRunArgs("c", "n", "/w", {"A", "B"}, "img"),
            (std::vector<std::string>{"run",
                                      "--name",
                                      "c",
                                      "--label",
                                      "vantrel.runner=0123456789abcdef",
                                      "--network",
                                      "n",
                                      "-v",
                                      "/w:/workspace",
                                      "-w",
                                      "/workspace",
                                      "--cpus",
                                      "1.5",
                                      "--memory",
                                      "512m",
                                      "--pull",
                                      "never",
                                      "-e",
                                      "A",
                                      "-e",
                                      "B",
                                      "--entrypoint",
                                      "sh",
                                      "img",
                                      "/workspace/.vantrel-job.sh"}));
  EXPECT_TRUE(r.controls().set);
  EXPECT_EQ(r.controls().pull, "never");
  EXPECT_EQ(r.storage(), "/data");
}

TEST(ContainerRanToEndTest, OnlyTheContainersOwnStatusCounts) {
  struct Case {
    int code, signal;
    bool killed, gone;
  } cases[] = {
      {0, 0, false, true},    {1, 0, false, true},    {124, 0, false, true},  {137, 0, false, true},
      {125, 0, false, false}, {126, 0, false, false}, {127, 0, false, false}, {-1, 9, false, false},
      {-1, 9, true, false},   {0, 0, true, false},
  };
  for (const auto& c : cases) {
    sys::Exit exit;
    exit.code = c.code;
    exit.signal = c.signal;
    exit.killed = c.killed;
    EXPECT_EQ(containerRanToEnd(exit), c.gone)
        << "code " << c.code << " signal " << c.signal << " killed " << c.killed;
  }
}

using testutil::FakeProcesses;
using testutil::ProcessAnswer;

// The arguments of a call as one line: "a b c".
std::string joined(const testutil::ProcessCall& call) {
  std::string line;
  for (const auto& a : call.args) line += (line.empty() ? "" : " ") + a;
  return line;
}

// The value after `flag` in `args`; empty when there is none.
std::string valueOf(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

// A job run against an in-process stand-in Docker client and git. The
// clone writes the repository's one file; the checkout succeeds.
class RunRemoteTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }

  // Image inspections find "sha256:feed"; container inspections find
  // nothing; `run` answers with `run`.
  // The daemon's log of the container holds what `run` wrote, unless
  // `daemon_log` says otherwise.
  void answer(FakeProcesses& procs, ProcessAnswer run, std::optional<ProcessAnswer> daemon_log = {}) {
    procs.On("docker", {"logs"}, {daemon_log ? *daemon_log : ProcessAnswer::Exit(0, run.out, run.err)});
    procs.On("git", {"-C"}, {ProcessAnswer::Exit(0)})
        .On("docker", {"image", "inspect"}, {ProcessAnswer::Exit(0, "sha256:feed\n")})
        .On("docker", {"container", "inspect"}, {ProcessAnswer::Exit(1, "", "Error: No such container")})
        .On("docker", {"run"}, {std::move(run)});
  }
  base::Error run(Runner& r, RemotePayload p, std::string& log, DirOp clone = {}) {
    if (!clone) {
      clone = [](const base::Context&, const std::string& d) {
        return sys::WriteFile(d + "/f.txt", "x", 0644);
      };
    }
    DirOp inputs = [](const base::Context&, const std::string&) { return base::Error(); };
    return r.RunRemote(
        base::Context::Background(), dir_ + "/data/work/42",
        [&](std::string_view l) { log += std::string(l) + "\n"; }, clone, inputs, p);
  }
  RemotePayload payload() {
    RemotePayload p;
    p.JobID = 42;
    p.Job.ID = 42;
    p.Job.Image = "alpine:3";
    p.SHA = "0123456789abcdef0123456789abcdef01234567";
    p.Script = "echo hi\n";
    p.Env = {{"FOO", "secret-value"}};
    return p;
  }

  testutil::TempDir tmp_{"vantrel-runremote-"};
  std::string dir_;
  FakeProcesses procs_;
};

TEST_F(RunRemoteTest, RunsTheContainerWithNamesOnlyAndTheDefaultNetwork) {
  answer(procs_, ProcessAnswer::Exit(0, "out-line\n", "err-line\n"));
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "", shared_r);
  std::string log;
  base::Error err = run(r, payload(), log);
  ASSERT_TRUE(err.ok()) << err.Message() << "\n" << log;
  // The checkout of the payload's commit, which "--" keeps from being read
  // as a path.
  auto checkouts = procs_.Calls("git", {"-C"});
  ASSERT_EQ(checkouts.size(), 1u);
  EXPECT_EQ(checkouts[0].args, (std::vector<std::string>{"-C", dir_ + "/data/work/42", "checkout", "--detach",
                                                         payload().SHA, "--"}));
  auto runs = procs_.Calls("docker", {"run"});
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> args = runs[0].args;
  // The client reports the container's ID into a file of a private
  // directory of its own, gone once the job is.
  ASSERT_GT(args.size(), 3u);
  EXPECT_EQ(args[1], "--cidfile");
  const std::string cid = args[2];
  EXPECT_TRUE(std::filesystem::u8path(cid).parent_path().filename().string().starts_with("vantrel-cid-"))
      << cid;
  EXPECT_FALSE(sys::ReadFile(cid).ok());
  args.erase(args.begin() + 1, args.begin() + 3);
  EXPECT_EQ(args, (std::vector<std::string>{
                      "run", "--name", "vantrel-job-42", "--label", "vantrel.runner=feedfacefeedface",
                      "--network", "bridge", "-v", dir_ + "/data/work/42:/workspace", "-w", "/workspace",
                      "-e", "FOO", "--entrypoint", "sh", "alpine:3", "/workspace/.vantrel-job.sh"}));
  // The value travels in the client's environment only, laid over the
  // runner's own.
  EXPECT_TRUE(runs[0].inherit_env);
  EXPECT_EQ(runs[0].env, std::vector<std::string>{"FOO=secret-value"});
  EXPECT_EQ(*sys::ReadFile(dir_ + "/data/work/42/.vantrel-job.sh"), "echo hi\n");
  EXPECT_NE(log.find("\tout-line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\terr-line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tsection_end:prepare:done\t"), std::string::npos) << log;
  EXPECT_TRUE(procs_.Unmatched().empty());
}

TEST_F(RunRemoteTest, OutputTheClientLeftOutIsTakenFromTheDaemonsLogBeforeTheJobEnds) {
  answer(procs_, ProcessAnswer::Exit(0, "first\n", ""),
         ProcessAnswer::Exit(0, "first\nsecond\nEND\n", "warn\n"));
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "", shared_r);
  std::vector<std::string> warned;
  r.Warn = [&](std::string_view what, const base::Error& err) {
    warned.push_back(std::string(what) + ": " + err.Message());
  };
  std::string log;
  ASSERT_TRUE(run(r, payload(), log).ok()) << log;
  size_t first = log.find("\tfirst\n"), second = log.find("\tsecond\n"), end = log.find("\tEND\n");
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, end);
  EXPECT_NE(log.find("\twarn\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[runner:"), std::string::npos) << log;
  EXPECT_EQ(warned,
            std::vector<std::string>{"job log completed from the daemon's log: the docker client left "
                                     "out 16 bytes of the job's output"});
  // The daemon's log was read before the container was removed.
  auto calls = procs_.Calls();
  std::vector<std::string> order;
  for (const auto& c : calls) {
    if (c.program == "docker" && !c.args.empty()) order.push_back(c.args[0]);
  }
  // run, then logs, then the look at the container's owner before its removal.
  auto run_at = std::find(order.begin(), order.end(), "run");
  auto logs_at = std::find(order.begin(), order.end(), "logs");
  ASSERT_NE(logs_at, order.end());
  EXPECT_LT(run_at, logs_at);
  EXPECT_NE(std::find(logs_at, order.end(), "container"), order.end());
}

TEST_F(RunRemoteTest, ALogThatCannotBeCheckedSaysSoInItsLastLine) {
  answer(procs_, ProcessAnswer::Exit(0, "only\n", ""),
         ProcessAnswer::Exit(1, "",
                             "Error response from daemon: configured logging driver does not support "
                             "reading\n"));
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "", shared_r);
  std::vector<std::string> warned;
  r.Warn = [&](std::string_view what, const base::Error&) { warned.emplace_back(what); };
  std::string log;
  ASSERT_TRUE(run(r, payload(), log).ok()) << log;
  EXPECT_NE(log.find("\tonly\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error response"), log.rfind("Error response")) << log;  // once, in the notice only
  const std::string notice =
      "\t[runner: this log could not be checked against the Docker daemon's log of the job container, so its "
      "end may be missing: docker logs: Error response from daemon: configured logging driver does not "
      "support reading]\n";
  EXPECT_TRUE(log.ends_with(notice + "\n")) << log;  // the collector adds a line break of its own
  EXPECT_EQ(warned, std::vector<std::string>{"job log incomplete"});
}

TEST_F(RunRemoteTest, FailuresCarryTheirStep) {
  answer(procs_, ProcessAnswer::Exit(0));
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "host", shared_r);
  std::string log;
  RemotePayload p = payload();
  p.SHA = "--orphan=x";  // read as a commit, never as an option
  base::Error err = run(r, p, log);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "checkout --orphan=x: a commit name must not begin with \"-\"");
  EXPECT_NE(log.find("section_end:prepare:done"), std::string::npos);
  EXPECT_TRUE(procs_.Calls("git", {}).empty());

  p = payload();
  p.Job.ArtifactPaths = {"nope.txt"};
  err = run(r, p, log);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "artifact nope.txt ontbreekt");
  auto runs = procs_.Calls("docker", {"run"});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(valueOf(runs[0].args, "--network"), "host");
}

// A workspace the data directory cannot hold fails the job as a failure
// of this host, not of the job: nothing of the job has run.
TEST_F(RunRemoteTest, UnusableWorkDirIsARunnerFailure) {
  answer(procs_, ProcessAnswer::Exit(0));
  ASSERT_TRUE(sys::MkdirAll(dir_ + "/data", 0700).ok());
  ASSERT_TRUE(sys::WriteFile(dir_ + "/data/work", "not a directory\n", 0644).ok());
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "", shared_r);
  std::string log;
  base::Error err = run(r, payload(), log);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.Message().starts_with("runner_system_failure: work dir: ")) << err.Message();
  EXPECT_NE(err.Message().find(dir_ + "/data/work"), std::string::npos) << err.Message();
  EXPECT_TRUE(procs_.Calls("git", {}).empty());
  EXPECT_TRUE(procs_.Calls("docker", {"run"}).empty());
}

TEST_F(RunRemoteTest, FailedCheckoutNamesGitsOutput) {
  procs_.On("git", {"-C"}, {ProcessAnswer::Exit(128, "", "fatal: reference is not a tree\n")});
  answer(procs_, ProcessAnswer::Exit(0));
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "", shared_r);
  std::string log;
  base::Error err = run(r, payload(), log);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "checkout " + payload().SHA + ": fatal: reference is not a tree");
  EXPECT_TRUE(procs_.Calls("docker", {"run"}).empty());
}

// A variable of the job or of a service that cannot reach its container
// as it is fails the job before anything of it runs: no clone, no image,
// no service, no container.
TEST_F(RunRemoteTest, AVariableThatCannotTravelFailsTheJobBeforeAnythingRuns) {
  answer(procs_, ProcessAnswer::Exit(0));
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "", shared_r);
  Service svc;
  svc.Name = "postgres:16";
  svc.Variables = {{"POSTGRES_PASSWORD", "pw"}};
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> service_vars;
    std::string error;
  } cases[] = {
      {{{"FOO", "ok"}, {"LD_A\nVT3_HOST\nLD_B", "x"}},
       {},
       "variable \"LD_A\\nVT3_HOST\\nLD_B\": not a valid name (it holds a line break)"},
      {{{"DOCKER_HOST", "tcp://a:1\nVT3_HOST"}},
       {},
       "variable DOCKER_HOST: a multi-line value cannot be passed to the container"},
      {{{"FOO", "ok"}},
       {{"POSTGRES_USER", "u"}, {"LD_A\nVT3_HOST\nLD_B", "x"}},
       "service \"postgres:16\": variable \"LD_A\\nVT3_HOST\\nLD_B\": not a valid name (it holds a line "
       "break)"},
      {{}, {{"VT3*", "x"}}, "service \"postgres:16\": variable \"VT3*\": not a valid name (it holds \"*\")"},
  };
  for (const auto& c : cases) {
    RemotePayload p = payload();
    p.Env = c.env;
    if (!c.service_vars.empty()) {
      p.Job.Services = {svc};
      p.Job.Services[0].Variables.insert(c.service_vars.begin(), c.service_vars.end());
    }
    bool cloned = false;
    std::string log;
    base::Error err = run(r, p, log, [&](const base::Context&, const std::string&) {
      cloned = true;
      return base::Error();
    });
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_FALSE(cloned) << c.error;
    EXPECT_TRUE(procs_.Calls().empty()) << c.error;
    EXPECT_NE(log.find("section_end:prepare:done"), std::string::npos) << log;
  }
}

TEST_F(RunRemoteTest, TheSameJobTwiceAtOnceFailsTheSecondAndLeavesTheFirstAlone) {
  answer(procs_, ProcessAnswer::Held());
  testutil::TestShared shared_first("docker", "feedfacefeedface", procs_);
  Runner first("git", dir_ + "/data", "", shared_first);
  std::string first_log;
  base::Error first_err = base::Error("not run");
  std::thread job([&] { first_err = run(first, payload(), first_log); });
  ASSERT_TRUE(procs_.WaitHeld(1));  // the first job's container runs
  const size_t calls_before = procs_.Calls().size();

  // The second job of the same runner: the same Docker client and claims.
  Runner second("git", dir_ + "/data", "", shared_first);
  std::string second_log;
  RemotePayload again = payload();
  again.Script = "echo second\n";
  base::Error second_err = run(second, again, second_log);
  ASSERT_FALSE(second_err.ok());
  EXPECT_EQ(second_err.Message(), "runner_system_failure: workspace " + dir_ +
                                      "/data/work/42 is in use by another job of this runner");
  // The second ran no command and left the workspace as it was.
  EXPECT_EQ(procs_.Calls().size(), calls_before);
  EXPECT_EQ(*sys::ReadFile(dir_ + "/data/work/42/.vantrel-job.sh"), "echo hi\n");
  EXPECT_NE(second_log.find("section_end:prepare:done"), std::string::npos) << second_log;

  procs_.Release();
  job.join();
  EXPECT_TRUE(first_err.ok()) << first_err.Message();
  // Once the first is done the names are free again.
  base::Error later = run(second, again, second_log);
  EXPECT_TRUE(later.ok()) << later.Message();
}

TEST_F(RunRemoteTest, JobContainerNameTakenByOthersRunsTheJobUnderTheSuffixedName) {
  struct Case {
    std::string label;
    int run_exit;       // the `docker run` client's exit status
    std::string error;  // empty: success
    std::string name;   // the job container's name
    int removals;
  } cases[] = {
      // The client ran the container to its end: the leftover before the
      // run is removed, and the container itself once its log was read.
      {"feedfacefeedface", 0, "", "vantrel-job-42", 2},
      {"feedfacefeedface", 3, "container ended with an error: exit status 3", "vantrel-job-42", 2},
      // The client's own failure may leave the container: it is looked for
      // after the run and removed by its ID.
      {"feedfacefeedface", 125, "container ended with an error: exit status 125", "vantrel-job-42", 2},
      // Another runner's container, or one without the label, keeps the
      // name: the job runs under the name with the runner id's first 8
      // characters behind, and the other container is never removed.
      {"someone-else", 0, "", "vantrel-job-42-feedface", 0},
      {"<no value>", 0, "", "vantrel-job-42-feedface", 0},
      {"someone-else", 125, "container ended with an error: exit status 125", "vantrel-job-42-feedface", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + std::to_string(c.run_exit));
    FakeProcesses procs;
    // Only the plain name is held, by "0abc" with the case's label.
    procs
        .On("docker", {"container", "inspect"}, {ProcessAnswer::Computed([&c](const sys::Command& cmd) {
              if (cmd.args.back() != "vantrel-job-42")
                return ProcessAnswer::Exit(1, "", "Error: No such container");
              return ProcessAnswer::Exit(0, "0abc " + c.label + "\n");
            })})
        .On("docker", {"rm"}, {ProcessAnswer::Exit(0)});
    answer(procs, ProcessAnswer::Exit(c.run_exit, "ran\n"));
    testutil::TestShared shared_r("docker", "feedfacefeedface", procs);
    Runner r("git", dir_ + "/data", "", shared_r);
    std::string log;
    base::Error err = run(r, payload(), log);
    EXPECT_EQ(!err.ok() ? err.Message() : "", c.error);
    auto runs = procs.Calls("docker", {"run"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(valueOf(runs[0].args, "--name"), c.name);
    auto removals = procs.Calls("docker", {"rm"});
    EXPECT_EQ(removals.size(), static_cast<size_t>(c.removals));
    for (const auto& rm : removals) EXPECT_EQ(joined(rm), "rm -f 0abc");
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
    FakeProcesses procs;
    bool taken = false;  // the other runner's container holds the plain name
    procs.On("docker", {"container", "inspect"}, {ProcessAnswer::Computed([&](const sys::Command& cmd) {
               if (!taken || cmd.args.back() != "vantrel-job-42") return ProcessAnswer::Exit(1);
               return ProcessAnswer::Exit(0, "0abc other\n");
             })});
    answer(procs, ProcessAnswer::Computed([&](const sys::Command& cmd) {
             if (valueOf(cmd.args, "--name") != "vantrel-job-42") return ProcessAnswer::Exit(0, "ran\n");
             const std::string cid = valueOf(cmd.args, "--cidfile");
             if (c.mode == "absent" || c.mode == "empty" || c.mode == "created") taken = true;
             if (c.mode == "empty") {
               EXPECT_TRUE(sys::WriteFile(cid, "", 0644).ok());
             }
             if (c.mode == "created") {
               EXPECT_TRUE(sys::WriteFile(cid, "0def\n", 0644).ok());
             }
             if (c.mode == "other-failure")
               return ProcessAnswer::Exit(125, "", "docker: invalid reference format.\n");
             return ProcessAnswer::Exit(125, "",
                                        "docker: Error response from daemon: Conflict. The container name "
                                        "\"/vantrel-job-42\" is already in use by container \"0abc\".\n");
           }));
    testutil::TestShared shared_r("docker", "feedfacefeedface", procs);
    Runner r("git", dir_ + "/data", "", shared_r);
    std::string log;
    base::Error err = run(r, payload(), log);
    EXPECT_EQ(!err.ok() ? err.Message() : "", c.error) << log;
    std::vector<std::string> names;
    for (const auto& call : procs.Calls("docker", {"run"})) names.push_back(valueOf(call.args, "--name"));
    EXPECT_EQ(names, c.names);
    // The other runner's container is never removed; only the one this
    // run's client created (its ID in the file), by that ID.
    std::vector<std::string> removed;
    for (const auto& call : procs.Calls("docker", {"rm"})) removed.push_back(joined(call));
    EXPECT_EQ(removed,
              c.mode == "created" ? std::vector<std::string>{"rm -f 0def"} : std::vector<std::string>{});
    EXPECT_EQ(log.find("\tran\n") != std::string::npos, c.error.empty()) << log;
  }
}

TEST_F(RunRemoteTest, ImagesAreResolvedWhileTheWorkspaceIsPrepared) {
  // Each image inspection opens the latch the clone waits on.
  base::Mutex mu;
  base::CondVar cv;
  bool inspected = false;
  ProcessAnswer inspect = ProcessAnswer::Exit(0, "sha256:feed\n");
  inspect.effect = [&](const sys::Command&) {
    base::MutexLock lock(mu);
    inspected = true;
    cv.notify_all();
  };
  procs_.On("docker", {"image", "inspect"}, {inspect});
  answer(procs_, ProcessAnswer::Exit(0, "ran\n"));
  testutil::TestShared shared_r("docker", "feedfacefeedface", procs_);
  Runner r("git", dir_ + "/data", "", shared_r);
  // The clone returns only once the image has been inspected: done one
  // after the other, the job would fail with the clone's error.
  auto cloneAfterInspect = [&](base::Error result) {
    return [&, result](const base::Context&, const std::string& d) -> base::Error {
      {
        base::MutexLock lock(mu);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!inspected) {
          if (cv.wait_until(lock, until) == std::cv_status::timeout) {
            return base::Error("no image inspection while cloning");
          }
        }
        inspected = false;
      }
      if (auto err = sys::WriteFile(d + "/f.txt", "x", 0644); !err.ok()) return err;
      return result;
    };
  };
  std::string log;
  base::Error err = run(r, payload(), log, cloneAfterInspect(base::Error()));
  ASSERT_TRUE(err.ok()) << err.Message();
  // The image lines still come where they belong: inside "prepare", after
  // the workspace steps, before the section ends and the container runs.
  size_t image = log.find("Using docker image alpine:3 ...");
  size_t end = log.find("section_end:prepare");
  size_t ran = log.find("\tran\n");
  ASSERT_NE(image, std::string::npos) << log;
  EXPECT_LT(image, end) << log;
  EXPECT_LT(end, ran) << log;

  // A failed clone reports only itself: no image line, no container run.
  const size_t runs_before = procs_.Calls("docker", {"run"}).size();
  log.clear();
  err = run(r, payload(), log, cloneAfterInspect(base::Error("denied")));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "clone: denied");
  EXPECT_EQ(log.find("Using docker image"), std::string::npos) << log;
  EXPECT_NE(log.find("section_end:prepare"), std::string::npos) << log;
  EXPECT_EQ(procs_.Calls("docker", {"run"}).size(), runs_before);
}

// A stand-in daemon for jobs with services: objects by name as "<ID>
// <runner label>", created by `network create` and `run -d`, removed by
// ID; the job container's run answers "ran". Calls may come from the
// plan's task and the job's at once.
class ServiceDaemon {
 public:
  explicit ServiceDaemon(FakeProcesses& procs) {
    procs.On("git", {"-C"}, {ProcessAnswer::Exit(0)})
        .On("docker", {},
            {ProcessAnswer::Computed([this](const sys::Command& cmd) { return answer(cmd.args); })});
  }
  // Waits (up to a minute) until a service container has been started.
  bool waitForService() {
    base::MutexLock lock(mu_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!service_started_) {
      if (cv_.wait_until(lock, until) == std::cv_status::timeout) return false;
    }
    return true;
  }
  std::vector<std::string> objects() {
    base::MutexLock lock(mu_);
    std::vector<std::string> names;
    for (const auto& [name, _] : objects_) names.push_back(name);
    return names;
  }

 private:
  ProcessAnswer answer(const std::vector<std::string>& args) {
    base::MutexLock lock(mu_);
    const std::string verb = args.size() >= 2 ? args[0] + " " + args[1] : "";
    const std::string last = args.empty() ? "" : args.back();
    const std::string id = "aa" + std::to_string(next_id_++);
    if (verb == "image inspect") return ProcessAnswer::Exit(0, "sha256:feed\n");
    if (verb.ends_with(" inspect")) {
      auto it = objects_.find(last);
      if (it == objects_.end()) return ProcessAnswer::Exit(1, "", "Error: No such object: " + last + "\n");
      return ProcessAnswer::Exit(0, it->second + "\n");
    }
    if (verb == "network create") {
      objects_[last] = id + " feedfacefeedface";
      return ProcessAnswer::Exit(0, id + "\n");
    }
    if (verb == "run -d") {
      objects_[valueOf(args, "--name")] = id + " feedfacefeedface";
      service_started_ = true;
      cv_.notify_all();
      return ProcessAnswer::Exit(0, id + "\n");
    }
    if (verb == "rm -f" || verb == "network rm") {
      std::erase_if(objects_, [&](const auto& o) { return o.second.starts_with(last + " "); });
      return ProcessAnswer::Exit(0);
    }
    if (args.size() >= 1 && (args[0] == "run" || args[0] == "logs")) return ProcessAnswer::Exit(0, "ran\n");
    return ProcessAnswer::Exit(0);
  }

  base::Mutex mu_;
  base::CondVar cv_;
  std::map<std::string, std::string> objects_ GUARDED_BY(mu_);
  bool service_started_ GUARDED_BY(mu_) = false;
  int next_id_ GUARDED_BY(mu_) = 1;
};

TEST_F(RunRemoteTest, ServicesStartWhileTheWorkspaceIsPreparedAndGoWhenItFails) {
  struct Case {
    std::string what;
    base::Error clone_result;
    std::string error;  // empty: success
  } cases[] = {
      {"the job runs on its services", base::Error(), ""},
      {"the clone fails", base::Error("denied"), "clone: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProcesses procs;
    ServiceDaemon daemon(procs);
    testutil::TestShared shared_r("docker", "feedfacefeedface", procs);
    Runner r("git", dir_ + "/data", "", shared_r);
    RemotePayload p = payload();
    p.Job.Services = {Service{"redis:7", "cache", {}, {}, {}}};
    // The clone ends only once a service has started: started one after
    // the other, the job would fail with the clone's wait.
    DirOp clone = [&](const base::Context&, const std::string& d) -> base::Error {
      if (!daemon.waitForService()) return base::Error("no service started while cloning");
      if (auto err = sys::WriteFile(d + "/f.txt", "x", 0644); !err.ok()) return err;
      return c.clone_result;
    };
    std::string log;
    base::Error err = run(r, p, log, clone);
    EXPECT_EQ(!err.ok() ? err.Message() : "", c.error) << log;
    std::vector<std::string> job_runs;
    for (const auto& call : procs.Calls("docker", {"run"})) {
      if (call.args.size() > 1 && call.args[1] != "-d") job_runs.push_back(valueOf(call.args, "--name"));
    }
    EXPECT_EQ(job_runs,
              c.error.empty() ? std::vector<std::string>{"vantrel-job-42"} : std::vector<std::string>{});
    // The service and its network are gone either way.
    EXPECT_EQ(daemon.objects(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vantrel::runner
