// startServices against an in-process stand-in Docker client that records
// every call (arguments and environment), keeps a small daemon's state and
// fails where told.

#include "runner/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "runner/owned.h"
#include "testutil/fake_processes.h"

namespace vantrel::runner {
namespace {

using Calls = std::vector<std::string>;
using testutil::ProcessAnswer;

constexpr const char* kRunner = "r1d";

class ServicesFakeClient : public testing::Test {
 public:
  // Runs before a creation or removal (never an inspection) and may
  // answer the call instead; it sees the arguments and the daemon's
  // objects.
  using Hook = std::function<std::optional<ProcessAnswer>(const std::vector<std::string>& args)>;

 protected:
  // A client that keeps the daemon's objects by name ("<ID> <runner
  // label>"): inspections answer from them, creations add to them (the ID
  // "aa" and the call's number, which they print), removals by ID take
  // from them.
  std::string client(Hook hook = {}) {
    procs_.On(
        "docker", {},
        {ProcessAnswer::Computed([this, hook](const sys::Command& cmd) { return answer(cmd.args, hook); })});
    return "docker";
  }

  ProcessAnswer answer(const std::vector<std::string>& args, const Hook& hook) {
    const int n = count_++;
    const std::string last = args.empty() ? "" : args.back();
    std::string label, name, prev;
    for (const auto& a : args) {
      if (prev == "--label") label = a.substr(a.find('=') + 1);
      if (prev == "--name") name = a;
      prev = a;
    }
    const std::string verb = args.size() >= 2 ? args[0] + " " + args[1] : "";
    if (verb.ends_with(" inspect")) {
      auto it = objects_.find(last);
      if (it == objects_.end()) return ProcessAnswer::Exit(1, "", "Error: No such object: " + last + "\n");
      return ProcessAnswer::Exit(0, it->second + "\n");
    }
    if (hook) {
      if (auto a = hook(args)) return *a;
    }
    char id[16];
    std::snprintf(id, sizeof id, "aa%04d", n);
    if (verb == "network create") {
      objects_[last] = std::string(id) + " " + label;
      return ProcessAnswer::Exit(0, std::string(id) + "\n");
    }
    if (verb == "run -d") {
      objects_[name] = std::string(id) + " " + label;
      return ProcessAnswer::Exit(0, std::string(id) + "\n");
    }
    if (verb == "rm -f" || verb == "network rm") {
      std::erase_if(objects_, [&](const auto& o) { return o.second.starts_with(last + " "); });
    }
    return ProcessAnswer::Exit(0);
  }

  // Puts an object into the fake daemon's state.
  void object(const std::string& name, const std::string& id, const std::string& label) {
    objects_[name] = id + " " + label;
  }
  bool hasObject(const std::string& name) { return objects_.count(name) > 0; }

  // Every call so far, each as its arguments joined by blanks.
  Calls calls() {
    Calls out;
    for (const auto& c : procs_.Calls()) {
      std::string line;
      for (const auto& a : c.args) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> env(size_t n) {
    auto all = procs_.Calls();
    EXPECT_LT(n, all.size());
    return n < all.size() ? all[n].env : std::vector<std::string>{};
  }

  // The fake client's program is "docker" (client()).
  base::Result<StartedServices> start(const std::string& docker) {
    EXPECT_EQ(docker, docker_.Program());
    return startServices(base::Context::Background(), docker_, jobWithTwoServices(),
                         jobNames(jobWithTwoServices()));
  }
  static Job jobWithTwoServices();

  testutil::FakeProcesses procs_;
  docker::Client docker_{"docker", kRunner, procs_};
  std::map<std::string, std::string> objects_;
  int count_ = 0;
};

// The answer of a call whose joined arguments hold `part`, else none.
ServicesFakeClient::Hook failWhen(std::string part, ProcessAnswer a, std::function<void()> before = {}) {
  return [part, a, before](const std::vector<std::string>& args) -> std::optional<ProcessAnswer> {
    std::string line;
    for (const auto& x : args) line += (line.empty() ? "" : " ") + x;
    if (line.find(part) == std::string::npos) return std::nullopt;
    if (before) before();
    return a;
  };
}

// Job 42 with two services; the second has an alias, an entry point and
// variables.
Job ServicesFakeClient::jobWithTwoServices() {
  Job job;
  job.ID = 42;
  job.Services = {
      Service{"img-a:1", "", {"serve"}, {}, {}},
      Service{
          "img-b:2", "db", {"run-server"}, {"sh", "-c"}, {{"DB_PASSWORD", "pa55-word"}, {"MODE", "test"}}},
  };
  return job;
}

std::string inspectNetwork(const std::string& name) {
  return "network inspect --format {{.Id}} {{index .Labels \"vantrel.runner\"}} " + name;
}
std::string inspectContainer(const std::string& name) {
  return "container inspect --format {{.Id}} {{index .Config.Labels \"vantrel.runner\"}} " + name;
}

// The calls of a start that finds none of its names taken: three
// inspections, then the creations (calls 3, 5 and 6, so IDs aa0003...),
// the network's followed by the look that its name picks it alone.
const Calls kStartCalls = {
    inspectContainer("vantrel-svc-42-0"),
    inspectContainer("vantrel-svc-42-1"),
    inspectNetwork("vantrel-42"),
    "network create --label vantrel.runner=r1d vantrel-42",
    inspectNetwork("vantrel-42"),
    "run -d --name vantrel-svc-42-0 --label vantrel.runner=r1d --network aa0003 -- img-a:1 serve",
    "run -d --name vantrel-svc-42-1 --label vantrel.runner=r1d --network aa0003 --network-alias db -e "
    "DB_PASSWORD -e MODE --entrypoint sh -- img-b:2 -c run-server",
};
// The network goes by the ID its creation printed.
const Calls kStopCalls = {
    inspectContainer("vantrel-svc-42-0"),
    "rm -f aa0005",
    inspectContainer("vantrel-svc-42-1"),
    "rm -f aa0006",
    "network rm aa0003",
};

Calls concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ServicesFakeClient, StartsInOrderAndStopRemovesContainersThenNetwork) {
  auto started = start(client());
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->network, "vantrel-42");
  EXPECT_EQ(started->network_id, "aa0003");
  EXPECT_EQ(calls(), kStartCalls);

  // Variable values travel in the client's environment only.
  auto service_env = env(6);
  EXPECT_NE(std::find(service_env.begin(), service_env.end(), "DB_PASSWORD=pa55-word"), service_env.end());
  EXPECT_NE(std::find(service_env.begin(), service_env.end(), "MODE=test"), service_env.end());
  for (const auto& call : calls()) EXPECT_EQ(call.find("pa55-word"), std::string::npos) << call;

  started->stop();
  EXPECT_EQ(calls(), concat(kStartCalls, kStopCalls));
  started->stop();  // a second call removes nothing more
  EXPECT_EQ(calls().size(), kStartCalls.size() + kStopCalls.size());
  EXPECT_FALSE(hasObject("vantrel-42"));
}

TEST_F(ServicesFakeClient, SuffixedNamesAreUsedForTheNetworkAndEveryService) {
  client();
  // Another runner's objects hold the plain names; they are not looked at.
  object("vantrel-42", "bb01", "other");
  object("vantrel-svc-42-0", "bb02", "other");
  JobNames names = jobNames(jobWithTwoServices(), "-r1d");
  auto started = startServices(base::Context::Background(), docker_, jobWithTwoServices(), names);
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->network, "vantrel-42-r1d");
  Calls want = {
      inspectContainer("vantrel-svc-42-0-r1d"),
      inspectContainer("vantrel-svc-42-1-r1d"),
      inspectNetwork("vantrel-42-r1d"),
      "network create --label vantrel.runner=r1d vantrel-42-r1d",
      inspectNetwork("vantrel-42-r1d"),
      "run -d --name vantrel-svc-42-0-r1d --label vantrel.runner=r1d --network aa0003 -- img-a:1 serve",
      "run -d --name vantrel-svc-42-1-r1d --label vantrel.runner=r1d --network aa0003 --network-alias db -e "
      "DB_PASSWORD -e MODE --entrypoint sh -- img-b:2 -c run-server",
  };
  EXPECT_EQ(calls(), want);
  started->stop();
  EXPECT_EQ(objects_["vantrel-42"], "bb01 other");
  EXPECT_EQ(objects_["vantrel-svc-42-0"], "bb02 other");
  EXPECT_FALSE(hasObject("vantrel-42-r1d"));
  EXPECT_FALSE(hasObject("vantrel-svc-42-0-r1d"));
}

TEST_F(ServicesFakeClient, LeftoversOfThisRunnerGoOthersStopTheStartUntouched) {
  // A killed run of this runner left the network and the first service.
  object("vantrel-42", "bb01", kRunner);
  object("vantrel-svc-42-0", "bb02", kRunner);
  auto started = start(client());
  ASSERT_TRUE(started.ok()) << started.error().Message();
  Calls want = {inspectContainer("vantrel-svc-42-0"), "rm -f bb02", inspectContainer("vantrel-svc-42-1"),
                inspectNetwork("vantrel-42"), "network rm bb01"};
  // The creations come two calls later than in kStartCalls: the network's
  // ID is aa0005.
  for (auto it = kStartCalls.begin() + 3; it != kStartCalls.end(); ++it) {
    std::string call = *it;
    if (size_t at = call.find("aa0003"); at != std::string::npos) call.replace(at, 6, "aa0005");
    want.push_back(call);
  }
  EXPECT_EQ(calls(), want);
  started->stop();

  // Objects of these names that are not this runner's stop the start
  // before anything is created, and stay as they are.
  struct Case {
    std::string name, label, error;
  } cases[] = {
      {"vantrel-42", "other",
       "runner_system_failure: network vantrel-42 already exists and does not belong to "
       "this runner"},
      {"vantrel-svc-42-1", "<no value>",
       "runner_system_failure: container vantrel-svc-42-1 already exists and "
       "does not belong to this runner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    procs_.ForgetCalls();
    objects_.clear();
    count_ = 0;
    object(c.name, "cc01", c.label);
    auto refused = start("docker");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(), c.error);
    EXPECT_TRUE(NameTaken(refused.error()));
    for (const auto& call : calls()) EXPECT_NE(call.find(" inspect "), std::string::npos) << call;
    EXPECT_EQ(objects_[c.name], "cc01 " + c.label);
  }
}

TEST_F(ServicesFakeClient, FailuresReportAndRemoveWhatWasStarted) {
  struct Case {
    std::string what;
    Hook hook;
    std::string error;
    Calls calls;
    bool taken;  // the error says another owner holds the name
  } cases[] = {
      {"network refused", failWhen("network create", ProcessAnswer::Exit(1, "", "  network boom \n\n")),
       "runner_system_failure: docker network: network boom",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 4), {inspectNetwork("vantrel-42")}), false},
      {"network fails silently", failWhen("network create", ProcessAnswer::Exit(3)),
       "runner_system_failure: docker network: exit status 3",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 4), {inspectNetwork("vantrel-42")}), false},
      {"second service refused",
       failWhen("svc-42-1", ProcessAnswer::Exit(125, "", "docker: no such image: img-b:2\nSee --help\n")),
       "runner_system_failure: service img-b:2: docker: no such image: img-b:2\nSee --help",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       false},
      {"second service fails silently", failWhen("svc-42-1", ProcessAnswer::Exit(125)),
       "runner_system_failure: service img-b:2: exit status 125",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       false},
      {"first service refused", failWhen("svc-42-0", ProcessAnswer::Exit(125, "", "name in use\n")),
       "runner_system_failure: service img-a:1: name in use",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 6),
              {kStopCalls[0], kStopCalls[4], inspectContainer("vantrel-svc-42-0")}),
       false},
      // Another runner creates the names after the look and before the
      // creation: its objects stay, and the error says the name is taken.
      {"network taken meanwhile",
       failWhen("network create", ProcessAnswer::Exit(1, "", "network with name vantrel-42 already exists\n"),
                [this] { object("vantrel-42", "bb09", "other"); }),
       "runner_system_failure: docker network: network with name vantrel-42 already exists",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 4), {inspectNetwork("vantrel-42")}), true},
      {"service name taken meanwhile",
       failWhen("run -d --name vantrel-svc-42-1",
                ProcessAnswer::Exit(125, "", "Conflict. The container name is already in use\n"),
                [this] { object("vantrel-svc-42-1", "bb09", "<no value>"); }),
       "runner_system_failure: service img-b:2: Conflict. The container name is already in use",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       true},
      // Both runners created a network of the name at the same moment: the
      // name picks the other's, and this one's goes again by its ID.
      {"network created twice",
       failWhen("network create", ProcessAnswer::Exit(0, "aa0003\n"),
                [this] { object("vantrel-42", "bb09", "other"); }),
       "runner_system_failure: docker network: network vantrel-42 was created by another at the same moment",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 5), {"network rm aa0003"}), true},
      // The holder of the name may be gone before the look: the daemon's
      // refusal tells, and so does a network name that two networks carry.
      {"service name refused, its holder gone",
       failWhen("run -d --name vantrel-svc-42-1",
                ProcessAnswer::Exit(125, "",
                                    "docker: Error response from daemon: Conflict. The container name "
                                    "\"/vantrel-svc-42-1\" is already in use by container \"bb09\".\n")),
       "runner_system_failure: service img-b:2: docker: Error response from daemon: Conflict. The container "
       "name "
       "\"/vantrel-svc-42-1\" is already in use by container \"bb09\".",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       true},
      {"network name ambiguous",
       failWhen("run -d --name vantrel-svc-42-0",
                ProcessAnswer::Exit(125, "",
                                    "docker: Error response from daemon: network vantrel-42 is "
                                    "ambiguous (2 matches found on name).\n")),
       "runner_system_failure: service img-a:1: docker: Error response from daemon: network vantrel-42 is "
       "ambiguous (2 matches found on name).",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 6),
              {kStopCalls[0], kStopCalls[4], inspectContainer("vantrel-svc-42-0")}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    procs_.Reset();
    objects_.clear();
    count_ = 0;
    auto started = start(client(c.hook));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().Message(), c.error);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(NameTaken(started.error()), c.taken);
  }
}

TEST_F(ServicesFakeClient, MissingClientIsANetworkError) {
  // The real client runner: the program is looked for and not found.
  const docker::Client missing("vantrel-test-no-such-docker", kRunner, sys::SystemProcesses());
  auto started = startServices(base::Context::Background(), missing, jobWithTwoServices(),
                               jobNames(jobWithTwoServices()));
  ASSERT_FALSE(started.ok());
  base::Error cause = started.error().Unwrap();
  ASSERT_FALSE(cause.ok());
  EXPECT_EQ(started.error().Message(), "runner_system_failure: docker network: " + cause.Message());
  EXPECT_NE(cause.Message().find("vantrel-test-no-such-docker"), std::string::npos) << cause.Message();
}

TEST_F(ServicesFakeClient, CancelledJobStartsNothing) {
  client();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto started = startServices(ctx, docker_, jobWithTwoServices(), jobNames(jobWithTwoServices()));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().Message(), "runner_system_failure: docker network: context canceled");
  EXPECT_TRUE(started.error().Is(base::Canceled()));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace vantrel::runner
