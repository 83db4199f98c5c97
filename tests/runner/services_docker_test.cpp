// startServices against the real Docker daemon with the offline busybox
// image. Every test uses job IDs of its own (from the process ID), so test
// runs in parallel do not collide, and removes what it made in TearDown.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "runner/services.h"
#include "runner/services_args.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "testutil/docker.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

using namespace std::chrono_literals;
using testutil::kBusyboxImage;

sys::Exit docker(const std::vector<std::string>& args) { return testutil::RunDocker(args); }

// The answer is the exit status of inspect, which fails for a name Docker does not know. Passing
// the kind keeps a network and a container apart.
bool exists(const std::string& kind, const std::string& name) {
  return docker({kind, "inspect", "--format", "{{.Name}}", name}).ok();
}

// This test process's runner id.
std::string runnerID() { return "svctest" + std::to_string(::getpid()); }

// Gives each process a block of 1000 IDs: process 1234 gets 7000001234000, then 7000001234001, and
// so on. More than 1000 calls in one process would run into the block of the next process ID. The
// counter is atomic, so concurrent calls get different IDs.
int64_t uniqueJobID() {
  static std::atomic<int64_t> next{0};
  return 7'000'000'000'000 + static_cast<int64_t>(::getpid()) * 1000 + next++;
}

// Ties Docker objects to the life of a test: IDs drawn through newJobID are remembered, and
// TearDown removes whatever could carry a name derived from them. A test that makes up an ID in
// another way gets no such cleanup.
class ServicesDocker : public testing::Test {
 protected:
  // dir_ is set only after the Docker check. If the check leaves SetUp early, dir_ stays empty,
  // and TearDown, which GoogleTest still runs, has no directory to remove.
  void SetUp() override {
    VANTREL_REQUIRE_DOCKER();
    dir_ = tmp_.path();
  }
  void TearDown() override {
    // Containers go before their network because Docker refuses to remove a network that still has
    // running containers attached. Results are ignored, since after a passing test these objects
    // are mostly gone already. The bound of 3 covers service indexes 0 to 2; a test with more
    // services needs a higher one.
    for (int64_t id : ids_) {
      for (size_t i = 0; i < 3; ++i) docker({"rm", "-f", serviceContainerName(id, i)});
      docker({"rm", "-f", jobContainer(id)});
      docker({"network", "rm", serviceNetworkName(id)});
    }
    if (!dir_.empty()) {
      EXPECT_TRUE(sys::RemoveAll(dir_).ok());
    }
  }

  // The ID is recorded before the caller creates anything, so cleanup also happens when an ASSERT
  // ends the test early.
  int64_t newJobID() {
    ids_.push_back(uniqueJobID());
    return ids_.back();
  }
  static std::string jobContainer(int64_t id) { return "vantrel-job-" + std::to_string(id); }

  // Nothing of job `id` is left: no service container, no network.
  void expectNothingLeft(int64_t id, size_t services) {
    // The second parameter is a count, so 2 checks indexes 0 and 1. EXPECT rather than ASSERT lets
    // one run report every leftover.
    for (size_t i = 0; i < services; ++i) {
      EXPECT_FALSE(exists("container", serviceContainerName(id, i))) << serviceContainerName(id, i);
    }
    EXPECT_FALSE(exists("network", serviceNetworkName(id))) << serviceNetworkName(id);
  }

  std::vector<int64_t> ids_;
  // Carries the same runner ID that the tests put into the vantrel.runner label, which is how
  // objects made by hand can count as this runner's own.
  docker::Client docker_{"docker", runnerID(), sys::SystemProcesses()};
  testutil::TempDir tmp_{"vantrel-services-docker-"};
  std::string dir_;
};

// A service serving one page, made by `script` (run by sh), over HTTP.
Service webService(const std::string& alias, const std::string& script,
                   std::map<std::string, std::string> vars) {
  // The exec lets httpd replace the shell as the container's main process, and -f keeps it in the
  // foreground; a server that went to the background would end the container. The script must
  // create /www, and && keeps the server from starting if that fails.
  return Service{
      kBusyboxImage, alias, {}, {"sh", "-c", script + " && exec httpd -f -p 80 -h /www"}, std::move(vars)};
}

TEST_F(ServicesDocker, JobReachesServicesByNameAndAliasWithTheirVariables) {
  int64_t id = newJobID();
  Job job;
  job.ID = id;
  job.Services = {
      webService("", "mkdir /www && echo \"$GREETING\" > /www/index.html", {{"GREETING", "hello from svc0"}}),
      // Entry point rest and command: sh -c <script> name0 from-command.
      webService("db", "mkdir /www && echo \"$1:$TOKEN\" > /www/index.html", {{"TOKEN", "s3cr3t-token"}}),
  };
  // With sh -c, the first word after the script becomes $0 and the second $1. So name0 is
  // swallowed, and the page reads "from-command:s3cr3t-token".
  job.Services[1].Command = {"name0", "from-command"};

  auto started = startServices(base::Context::Background(), docker_, job, jobNames(job));
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->network, "vantrel-" + std::to_string(id));

  auto listed = docker({"ps", "--filter", "network=" + started->network, "--format", "{{.Names}}"});
  // Trimming first drops the final newline, which would otherwise yield an empty last name.
  // Sorting makes the comparison independent of the order in which Docker lists containers.
  auto names = base::Split(std::string(base::TrimSpace(listed.out)), '\n');
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{serviceContainerName(id, 0), serviceContainerName(id, 1)}));

  // The services may still be starting; the job script waits for them.
  std::string script = "i=0; until a=$(wget -qO- http://db/) && b=$(wget -qO- http://" +
                       serviceContainerName(id, 0) +
                       "/); do i=$((i+1)); [ $i -ge 60 ] && exit 1; sleep 1; done; echo \"$a|$b\"";
  // The job container joins the services' network, which is what makes the alias and the container
  // name resolvable. The script retries once a second and exits with 1 on the sixtieth failed
  // round. Because of --rm the container is gone before stop() has to remove the network.
  auto job_run = docker({"run", "--rm", "--name", jobContainer(id), "--network", started->network,
                         kBusyboxImage, "sh", "-c", script});
  EXPECT_TRUE(job_run.ok()) << job_run.out << job_run.err;
  // The part before the bar was fetched through the alias db, the part after it through the
  // container name of service 0, which has no alias.
  EXPECT_EQ(job_run.out, "from-command:s3cr3t-token|hello from svc0\n");

  started->stop();
  expectNothingLeft(id, 2);
}

TEST_F(ServicesDocker, StopRemovesEverythingAfterTheJobWasCancelled) {
  int64_t id = newJobID();
  Job job;
  job.ID = id;
  // Entry point and command combine to "nc -lk -p 6379", a listener that keeps the container
  // running until it is removed.
  job.Services = {Service{kBusyboxImage, "cache", {"-lk", "-p", "6379"}, {"nc"}, {}}};
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 10min);
  auto started = startServices(ctx, docker_, job, jobNames(job));
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_TRUE(exists("container", serviceContainerName(id, 0)));
  // Cancelling before stop() is the point of the test: the cleanup has to work although the
  // context given to startServices is already done.
  cancel();
  started->stop();
  expectNothingLeft(id, 1);
}

TEST_F(ServicesDocker, FailureHalfWayRemovesWhatWasStarted) {
  // The faulty service is always the second one, after a first that starts normally, so each
  // failure leaves a container and a network to take back.
  struct Case {
    std::string what;
    Service second;
    std::string named;  // Docker's message names this
  } cases[] = {
      {"image absent", Service{"vantrel-test/absent:nope", "", {}, {}, {}}, "vantrel-test/absent:nope"},
      // Docker creates the container and then cannot start it.
      {"entry point absent", Service{kBusyboxImage, "", {}, {"/nonexistent"}, {}}, "/nonexistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t id = newJobID();
    Job job;
    job.ID = id;
    job.Services = {Service{kBusyboxImage, "", {"sleep", "600"}, {}, {}}, c.second};
    auto started = startServices(base::Context::Background(), docker_, job, jobNames(job));
    ASSERT_FALSE(started.ok());
    std::string prefix = "runner_system_failure: service " + c.second.Name + ": ";
    const std::string& msg = started.error().Message();
    // This has to be an ASSERT: on a shorter message, the substr below that skips the prefix would
    // throw. The comparison itself is harmless there, as substr(0, n) just returns what there is.
    ASSERT_EQ(msg.substr(0, prefix.size()), prefix) << msg;
    std::string docker_text = msg.substr(prefix.size());
    // Docker ends its error output with a newline; the message must carry the text without
    // surrounding white space.
    EXPECT_EQ(docker_text, base::TrimSpace(docker_text));
    EXPECT_NE(docker_text.find(c.named), std::string::npos) << docker_text;
    expectNothingLeft(id, 2);
  }
}

TEST_F(ServicesDocker, NamesTakenByOthersFailTheStartAndStay) {
  struct Case {
    std::string what;
    std::vector<std::string> create;  // label options of the object made first
    std::string kind;
    // Index 1 puts the taken name on the second service, so the refusal must also leave no
    // container of service 0 behind. Network cases do not use it.
    size_t index;  // service index of a container
  } cases[] = {
      {"unlabelled network", {}, "network", 0},
      {"another runner's network", {"--label", "vantrel.runner=someone-else"}, "network", 0},
      {"unlabelled service container", {}, "container", 1},
      {"another runner's container", {"--label", "vantrel.runner=someone-else"}, "container", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t id = newJobID();
    std::string name = c.kind == "network" ? serviceNetworkName(id) : serviceContainerName(id, c.index);
    // The two commands take the name in different places: "network create [label] NAME" has it
    // last, while "create --name NAME [label] IMAGE" ends with the image. The container is only
    // created, never started, which is enough to occupy the name.
    std::vector<std::string> args = {"network", "create"};
    if (c.kind == "container") args = {"create", "--name", name};
    args.insert(args.end(), c.create.begin(), c.create.end());
    args.push_back(c.kind == "network" ? name : kBusyboxImage);
    ASSERT_TRUE(docker(args).ok());
    Job job;
    job.ID = id;
    job.Services = {Service{kBusyboxImage, "", {"sleep", "600"}, {}, {}},
                    Service{kBusyboxImage, "", {"sleep", "600"}, {}, {}}};
    auto started = startServices(base::Context::Background(), docker_, job, jobNames(job));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().Message(), "runner_system_failure: " + c.kind + " " + name +
                                             " already exists and does not belong to this runner");
    // The foreign object must survive the failed start; TearDown removes it afterwards by its
    // name.
    EXPECT_TRUE(exists(c.kind, name));
    EXPECT_FALSE(exists("container", serviceContainerName(id, 0)));
    // In the network cases the network of that name is the foreign one and has to stay, so its
    // absence can be checked only when a container was in the way.
    if (c.kind == "container") {
      EXPECT_FALSE(exists("network", serviceNetworkName(id)));
    }
  }
}

TEST_F(ServicesDocker, LeftoversOfThisRunnerAreReplaced) {
  int64_t id = newJobID();
  ASSERT_TRUE(
      docker({"network", "create", "--label", "vantrel.runner=" + runnerID(), serviceNetworkName(id)}).ok());
  ASSERT_TRUE(
      docker({"run", "-d", "--name", serviceContainerName(id, 0), "--label", "vantrel.runner=" + runnerID(),
              "--network", serviceNetworkName(id), kBusyboxImage, "sleep", "600"})
          .ok());
  // Keeps the old container's ID, since the name alone cannot tell a replaced container from a
  // reused one.
  auto old_id = docker({"container", "inspect", "--format", "{{.Id}}", serviceContainerName(id, 0)});
  Job job;
  job.ID = id;
  job.Services = {Service{kBusyboxImage, "", {"sleep", "600"}, {}, {}}};
  auto started = startServices(base::Context::Background(), docker_, job, jobNames(job));
  ASSERT_TRUE(started.ok()) << started.error().Message();
  auto new_id = docker({"container", "inspect", "--format",
                        "{{.Id}} {{index .Config.Labels \"vantrel.runner\"}}", serviceContainerName(id, 0)});
  // A full container ID has 64 hex digits. The output is the ID, a space and the label, so
  // positions 0 to 63 hold the ID and the label starts at 65.
  EXPECT_NE(base::TrimSpace(new_id.out).substr(0, 64), base::TrimSpace(old_id.out));
  EXPECT_EQ(base::TrimSpace(new_id.out).substr(65), runnerID());
  auto net = docker(
      {"network", "inspect", "--format", "{{index .Labels \"vantrel.runner\"}}", serviceNetworkName(id)});
  EXPECT_EQ(base::TrimSpace(net.out), runnerID());
  started->stop();
  expectNothingLeft(id, 1);
}

#if !defined(_WIN32)
// Cancels the job while the client is inside a call that matches `pattern`:
// a wrapper runs the real client, then signals through a FIFO and hangs
// until it is killed. Returns startServices' outcome.
class CancelMidCall : public ServicesDocker {
 protected:
  base::Result<StartedServices> startAndCancelIn(const std::string& pattern, const Job& job) {
    // The real client is looked up first so that the wrapper, itself named docker, can call it by
    // the path found.
    auto real = sys::LookPath("docker");
    if (!real) return real.error();
    std::string fifo = dir_ + "/reached";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string wrapper = dir_ + "/docker";
    // The real client runs to its end before the pattern is tested, so Docker has already done the
    // work when the cancel arrives. "$*" joins the arguments with spaces, and the quotes around
    // the pattern make it match literally. With exec, sleep takes over the shell's process, so
    // killing the wrapper leaves no child behind. Calls that do not match return the real exit
    // code.
    EXPECT_TRUE(
        (sys::WriteFile(wrapper,
                        "#!/bin/sh\n\"" + *real + "\" \"$@\"\nrc=$?\ncase \"$*\" in *\"" + pattern +
                            "\"*) echo reached > \"" + fifo + "\"; exec sleep 600 ;; esac\nexit $rc\n",
                        0755))
            .ok());
    // Opened for reading and writing so that neither side blocks on open.
    int fd = ::open(fifo.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    std::string first_word;
    // Waits at most 300 seconds, then cancels whether or not a signal came, so a silent wrapper
    // cannot block startServices for ever. Reading 7 bytes into a zeroed buffer of 8 keeps the
    // text terminated and cuts the newline off "reached". The copy of cancel is needed because
    // C++17 lambdas cannot capture a structured binding by name.
    std::thread canceller([&, fd, cancel = cancel] {
      char buf[8] = {};
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 300'000) == 1 && ::read(fd, buf, 7) > 0) first_word = buf;
      cancel();
    });
    // Built only here because the wrapper's path is not known before SetUp. It uses the same
    // runner ID as docker_.
    wrapped_.emplace(wrapper, runnerID(), sys::SystemProcesses());
    auto started = startServices(ctx, *wrapped_, job, jobNames(job));
    // In that case the canceller reads "returne", and the check of first_word fails at once
    // instead of after the five minutes.
    EXPECT_EQ(::write(fd, "returned", 8), 8);  // wakes the canceller if the wrapper never signalled
    // Joining comes before closing the descriptor, which the thread still uses, and before reading
    // first_word, which the thread writes.
    canceller.join();
    ::close(fd);
    EXPECT_EQ(first_word, "reached");
    return started;
  }
  // The client of the wrapper; it outlives what startAndCancelIn returns.
  std::optional<docker::Client> wrapped_;
};

TEST_F(CancelMidCall, WhileAServiceStartsRemovesItAndTheOthers) {
  int64_t id = newJobID();
  Job job;
  job.ID = id;
  // Both services matter: the first is fully started when the cancel comes, while the second is
  // running in Docker although its client call never returned.
  job.Services = {Service{kBusyboxImage, "", {"sleep", "600"}, {}, {}},
                  Service{kBusyboxImage, "db", {"sleep", "600"}, {}, {}}};
  // The wrapper hangs after Docker has started the second service.
  auto started = startAndCancelIn("--name " + serviceContainerName(id, 1) + " ", job);
  ASSERT_FALSE(started.ok());
  // The wrapper is killed while it sleeps, so the message reports the signal where Docker's own
  // text would otherwise stand. The pattern includes "--name", so calls that mention the container
  // in another way are not held up.
  EXPECT_EQ(started.error().Message(),
            std::string("runner_system_failure: service ") + kBusyboxImage + ": signal: killed");
  expectNothingLeft(id, 2);
}

TEST_F(CancelMidCall, WhileTheNetworkIsCreatedRemovesIt) {
  int64_t id = newJobID();
  Job job;
  job.ID = id;
  job.Services = {Service{kBusyboxImage, "", {"sleep", "600"}, {}, {}}};
  // The wrapper hangs after Docker has created the network.
  auto started = startAndCancelIn(
      "network create --label vantrel.runner=" + runnerID() + " " + serviceNetworkName(id), job);
  ASSERT_FALSE(started.ok());
  // The pattern spells out the whole command in one piece, so the order of label and name in the
  // network call is fixed by this test too. The failure is reported for the network, with no
  // service named.
  EXPECT_EQ(started.error().Message(), "runner_system_failure: docker network: signal: killed");
  expectNothingLeft(id, 1);
}
#else
constexpr const char* kCancelSkip =
    "POSIX only: the wrapper around the client is a /bin/sh script using a FIFO";
// The same suite and test names exist on Windows, so they show up as skipped rather than vanish.
// They are plain tests because the fixture, with its mkfifo and poll calls, is not compiled there.
TEST(CancelMidCall, WhileAServiceStartsRemovesItAndTheOthers) { GTEST_SKIP() << kCancelSkip; }
TEST(CancelMidCall, WhileTheNetworkIsCreatedRemovesIt) { GTEST_SKIP() << kCancelSkip; }
#endif

}  // namespace
}  // namespace vantrel::runner
