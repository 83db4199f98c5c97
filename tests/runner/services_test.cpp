// startServices against a stand-in Docker client: a shell script that
// records every call (arguments and environment) and fails where told.

#include "runner/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sys/fs.h"
#include "base/strings.h"
#include "runner/owned.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

using Calls = std::vector<std::string>;

class ServicesFakeClient : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  void TearDown() override { ASSERT_FALSE(sys::RemoveAll(dir_)); }

  // A client that records call N's arguments (one per line) in call-N and
  // its environment in env-N, then keeps a small daemon's state in obj-<name>
  // files ("<ID> <runner label>"): inspections answer from it, creations add
  // to it (the ID "aa" and the call number, which they print), removals by
  // ID take from it.
  // `body` runs before a creation or removal and may fail the call; it never
  // sees inspections.
  std::string client(const std::string& body) {
    std::string path = dir_ + "/docker";
    std::string script =
        "#!/bin/sh\n"
        "d=" + dir_ + "\n"
        "n=$(cat \"$d/count\" 2>/dev/null || echo 0)\n"
        "echo $((n + 1)) > \"$d/count\"\n"
        "printf '%s\\n' \"$*\" > \"$d/call-$n\"\n"
        "env > \"$d/env-$n\"\n"
        "for a in \"$@\"; do last=$a; done\n"
        "prev=; label=; name=\n"
        "for a in \"$@\"; do case \"$prev\" in --label) label=${a#vantrel.runner=} ;; --name) name=$a ;; esac; "
        "prev=$a; done\n"
        "case \"$1 $2\" in *' inspect')\n"
        "  [ -f \"$d/obj-$last\" ] || { echo \"Error: No such object: $last\" >&2; exit 1; }\n"
        "  cat \"$d/obj-$last\"; exit 0 ;;\n"
        "esac\n" +
        body + "\n"
        "id=$(printf 'aa%04d' $n)\n"
        "case \"$1 $2\" in\n"
        "'network create') echo \"$id $label\" > \"$d/obj-$last\"; echo $id ;;\n"
        "'run -d') echo \"$id $label\" > \"$d/obj-$name\"; echo $id ;;\n"
        "'rm -f'|'network rm') for f in \"$d\"/obj-*; do grep -q \"^$last \" \"$f\" && rm \"$f\"; done ;;\n"
        "esac\n"
        "exit 0\n";
    EXPECT_FALSE(sys::WriteFile(path, script, 0755));
    return path;
  }

  // Puts an object into the fake daemon's state.
  void object(const std::string& name, const std::string& id, const std::string& label) {
    EXPECT_FALSE(sys::WriteFile(dir_ + "/obj-" + name, id + " " + label + "\n", 0644));
  }
  bool hasObject(const std::string& name) { return sys::ReadFile(dir_ + "/obj-" + name).ok(); }

  // Every call so far, each as its arguments joined by blanks.
  Calls calls() {
    Calls out;
    for (int n = 0;; ++n) {
      auto text = sys::ReadFile(dir_ + "/call-" + std::to_string(n));
      if (!text) break;
      out.emplace_back(base::TrimSpace(*text));
    }
    return out;
  }

  std::vector<std::string> env(int n) {
    auto text = sys::ReadFile(dir_ + "/env-" + std::to_string(n));
    EXPECT_TRUE(text.ok());
    return text ? base::Split(*text, '\n') : std::vector<std::string>{};
  }

  testutil::TempDir tmp_{"vantrel-services-"};
  std::string dir_;
};

constexpr const char* kScriptClient = "the stand-in client is a /bin/sh script";

// Job 42 with two services; the second has an alias, an entry point and
// variables.
Job jobWithTwoServices() {
  Job job;
  job.ID = 42;
  job.Services = {
      Service{"img-a:1", "", {"serve"}, {}, {}},
      Service{"img-b:2", "db", {"run-server"}, {"sh", "-c"}, {{"DB_PASSWORD", "pa55-word"}, {"MODE", "test"}}},
  };
  return job;
}

constexpr const char* kRunner = "r1d";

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
    inspectContainer("vantrel-svc-42-0"), "rm -f aa0005", inspectContainer("vantrel-svc-42-1"), "rm -f aa0006",
    "network rm aa0003",
};

Calls concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ServicesFakeClient, StartsInOrderAndStopRemovesContainersThenNetwork) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  std::string docker = client("");
  auto started = startServices(base::Context::Background(), docker, jobWithTwoServices(),
                               jobNames(jobWithTwoServices()), kRunner);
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
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  std::string docker = client("");
  // Another runner's objects hold the plain names; they are not looked at.
  object("vantrel-42", "bb01", "other");
  object("vantrel-svc-42-0", "bb02", "other");
  JobNames names = jobNames(jobWithTwoServices(), "-r1d");
  auto started = startServices(base::Context::Background(), docker, jobWithTwoServices(), names, kRunner);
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
  EXPECT_EQ(*sys::ReadFile(dir_ + "/obj-vantrel-42"), "bb01 other\n");
  EXPECT_EQ(*sys::ReadFile(dir_ + "/obj-vantrel-svc-42-0"), "bb02 other\n");
  EXPECT_FALSE(hasObject("vantrel-42-r1d"));
  EXPECT_FALSE(hasObject("vantrel-svc-42-0-r1d"));
}

TEST_F(ServicesFakeClient, LeftoversOfThisRunnerGoOthersStopTheStartUntouched) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  // A killed run of this runner left the network and the first service.
  std::string docker = client("");
  object("vantrel-42", "bb01", kRunner);
  object("vantrel-svc-42-0", "bb02", kRunner);
  auto started = startServices(base::Context::Background(), docker, jobWithTwoServices(),
                               jobNames(jobWithTwoServices()), kRunner);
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
      {"vantrel-42", "other", "runner_system_failure: network vantrel-42 already exists and does not belong to "
                              "this runner"},
      {"vantrel-svc-42-1", "<no value>", "runner_system_failure: container vantrel-svc-42-1 already exists and "
                                         "does not belong to this runner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(sys::RemoveAll(dir_));
    ASSERT_FALSE(sys::MkdirAll(dir_, 0755));
    docker = client("");
    object(c.name, "cc01", c.label);
    auto refused = startServices(base::Context::Background(), docker, jobWithTwoServices(),
                               jobNames(jobWithTwoServices()), kRunner);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(), c.error);
    EXPECT_TRUE(NameTaken(refused.error()));
    for (const auto& call : calls()) EXPECT_NE(call.find(" inspect "), std::string::npos) << call;
    EXPECT_EQ(*sys::ReadFile(dir_ + "/obj-" + c.name), "cc01 " + c.label + "\n");
  }
}

TEST_F(ServicesFakeClient, FailuresReportAndRemoveWhatWasStarted) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  struct Case {
    std::string what;
    std::string body;
    std::string error;
    Calls calls;
    bool taken;  // the error says another owner holds the name
  } cases[] = {
      {"network refused",
       "[ \"$1 $2\" = 'network create' ] && { printf '  network boom \\n\\n' >&2; exit 1; }",
       "runner_system_failure: docker network: network boom",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 4), {inspectNetwork("vantrel-42")}), false},
      {"network fails silently", "[ \"$1 $2\" = 'network create' ] && exit 3",
       "runner_system_failure: docker network: exit status 3",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 4), {inspectNetwork("vantrel-42")}), false},
      {"second service refused",
       "case \"$*\" in *svc-42-1*) echo 'docker: no such image: img-b:2' >&2; echo 'See --help' >&2; exit 125 ;; esac",
       "runner_system_failure: service img-b:2: docker: no such image: img-b:2\nSee --help",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       false},
      {"second service fails silently", "case \"$*\" in *svc-42-1*) exit 125 ;; esac",
       "runner_system_failure: service img-b:2: exit status 125",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       false},
      {"first service refused", "case \"$*\" in *svc-42-0*) echo 'name in use' >&2; exit 125 ;; esac",
       "runner_system_failure: service img-a:1: name in use",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 6),
              {kStopCalls[0], kStopCalls[4], inspectContainer("vantrel-svc-42-0")}),
       false},
      // Another runner creates the names after the look and before the
      // creation: its objects stay, and the error says the name is taken.
      {"network taken meanwhile",
       "[ \"$1 $2\" = 'network create' ] && { echo 'bb09 other' > \"$d/obj-vantrel-42\"; "
       "echo 'network with name vantrel-42 already exists' >&2; exit 1; }",
       "runner_system_failure: docker network: network with name vantrel-42 already exists",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 4), {inspectNetwork("vantrel-42")}), true},
      {"service name taken meanwhile",
       "case \"$*\" in *'run -d'*svc-42-1*) echo 'bb09 <no value>' > \"$d/obj-vantrel-svc-42-1\"; "
       "echo 'Conflict. The container name is already in use' >&2; exit 125 ;; esac",
       "runner_system_failure: service img-b:2: Conflict. The container name is already in use",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       true},
      // Both runners created a network of the name at the same moment: the
      // name picks the other's, and this one's goes again by its ID.
      {"network created twice",
       "[ \"$1 $2\" = 'network create' ] && { echo 'bb09 other' > \"$d/obj-vantrel-42\"; echo aa0003; exit 0; }",
       "runner_system_failure: docker network: network vantrel-42 was created by another at the same moment",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 5), {"network rm aa0003"}), true},
      // The holder of the name may be gone before the look: the daemon's
      // refusal tells, and so does a network name that two networks carry.
      {"service name refused, its holder gone",
       "case \"$*\" in *'run -d'*svc-42-1*) echo 'docker: Error response from daemon: Conflict. The container "
       "name \"/vantrel-svc-42-1\" is already in use by container \"bb09\".' >&2; exit 125 ;; esac",
       "runner_system_failure: service img-b:2: docker: Error response from daemon: Conflict. The container name "
       "\"/vantrel-svc-42-1\" is already in use by container \"bb09\".",
       concat(kStartCalls, {kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[4],
                            inspectContainer("vantrel-svc-42-1")}),
       true},
      {"network name ambiguous",
       "case \"$*\" in *'run -d'*svc-42-0*) echo 'docker: Error response from daemon: network vantrel-42 is "
       "ambiguous (2 matches found on name).' >&2; exit 125 ;; esac",
       "runner_system_failure: service img-a:1: docker: Error response from daemon: network vantrel-42 is "
       "ambiguous (2 matches found on name).",
       concat(Calls(kStartCalls.begin(), kStartCalls.begin() + 6),
              {kStopCalls[0], kStopCalls[4], inspectContainer("vantrel-svc-42-0")}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(sys::RemoveAll(dir_));
    ASSERT_FALSE(sys::MkdirAll(dir_, 0755));
    auto started = startServices(base::Context::Background(), client(c.body), jobWithTwoServices(),
                                 jobNames(jobWithTwoServices()), kRunner);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().Message(), c.error);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(NameTaken(started.error()), c.taken);
  }
}

TEST_F(ServicesFakeClient, MissingClientIsANetworkError) {
  auto started =
      startServices(base::Context::Background(), dir_ + "/no-such-docker", jobWithTwoServices(),
                    jobNames(jobWithTwoServices()), kRunner);
  ASSERT_FALSE(started.ok());
  base::Error cause = started.error().Unwrap();
  ASSERT_TRUE(cause);
  EXPECT_EQ(started.error().Message(), "runner_system_failure: docker network: " + cause.Message());
  EXPECT_NE(cause.Message().find("no-such-docker"), std::string::npos) << cause.Message();
}

TEST_F(ServicesFakeClient, CancelledJobStartsNothing) {
  std::string docker = client("");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto started = startServices(ctx, docker, jobWithTwoServices(), jobNames(jobWithTwoServices()), kRunner);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().Message(), "runner_system_failure: docker network: context canceled");
  EXPECT_TRUE(started.error().Is(base::Canceled()));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace vantrel::runner
