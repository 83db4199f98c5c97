// startServices against a stand-in Docker client: a shell script that
// records every call (arguments and environment) and fails where told.

#include "runner/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"

namespace vantrel::runner {
namespace {

using Calls = std::vector<std::string>;

class ServicesFakeClient : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-services-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_FALSE(base::RemoveAll(dir_)); }

  // A client that records call N's arguments (one per line) in call-N and
  // its environment in env-N, then runs `body`.
  std::string client(const std::string& body) {
    std::string path = dir_ + "/docker";
    std::string script =
        "#!/bin/sh\n"
        "d=" + dir_ + "\n"
        "n=$(cat \"$d/count\" 2>/dev/null || echo 0)\n"
        "echo $((n + 1)) > \"$d/count\"\n"
        "printf '%s\\n' \"$*\" > \"$d/call-$n\"\n"
        "env > \"$d/env-$n\"\n" +
        body + "\n";
    EXPECT_FALSE(base::WriteFile(path, script, 0755));
    return path;
  }

  // Every call so far, each as its arguments joined by blanks.
  Calls calls() {
    Calls out;
    for (int n = 0;; ++n) {
      auto text = base::ReadFile(dir_ + "/call-" + std::to_string(n));
      if (!text) break;
      out.emplace_back(base::TrimSpace(*text));
    }
    return out;
  }

  std::vector<std::string> env(int n) {
    auto text = base::ReadFile(dir_ + "/env-" + std::to_string(n));
    EXPECT_TRUE(text.ok());
    return text ? base::Split(*text, '\n') : std::vector<std::string>{};
  }

  std::string dir_;
};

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

const Calls kStartCalls = {
    "network create vantrel-42",
    "run -d --name vantrel-svc-42-0 --network vantrel-42 -- img-a:1 serve",
    "run -d --name vantrel-svc-42-1 --network vantrel-42 --network-alias db -e DB_PASSWORD -e MODE --entrypoint sh "
    "-- img-b:2 -c run-server",
};
const Calls kStopCalls = {
    "rm -f vantrel-svc-42-0",
    "rm -f vantrel-svc-42-1",
    "network rm vantrel-42",
};

Calls concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ServicesFakeClient, StartsInOrderAndStopRemovesContainersThenNetwork) {
  std::string docker = client("case \"$1\" in run) echo 0123456789abcdef ;; esac");
  auto started = startServices(base::Context::Background(), docker, jobWithTwoServices());
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->network, "vantrel-42");
  EXPECT_EQ(calls(), kStartCalls);

  // Variable values travel in the client's environment only.
  auto service_env = env(2);
  EXPECT_NE(std::find(service_env.begin(), service_env.end(), "DB_PASSWORD=pa55-word"), service_env.end());
  EXPECT_NE(std::find(service_env.begin(), service_env.end(), "MODE=test"), service_env.end());
  for (const auto& call : calls()) EXPECT_EQ(call.find("pa55-word"), std::string::npos) << call;

  started->stop();
  EXPECT_EQ(calls(), concat(kStartCalls, kStopCalls));
  started->stop();  // a second call removes nothing more
  EXPECT_EQ(calls().size(), kStartCalls.size() + kStopCalls.size());
}

TEST_F(ServicesFakeClient, FailuresReportAndRemoveWhatWasStarted) {
  struct Case {
    std::string what;
    std::string body;
    std::string error;
    Calls calls;
  } cases[] = {
      {"network refused", "[ \"$1\" = network ] && { printf '  network boom \\n\\n' >&2; exit 1; }",
       "runner_system_failure: docker network: network boom", {kStartCalls[0]}},
      {"network fails silently", "[ \"$1\" = network ] && exit 3",
       "runner_system_failure: docker network: exit status 3", {kStartCalls[0]}},
      {"second service refused",
       "case \"$*\" in *svc-42-1*) echo 'docker: no such image: img-b:2' >&2; echo 'See --help' >&2; exit 125 ;; esac",
       "runner_system_failure: service img-b:2: docker: no such image: img-b:2\nSee --help",
       concat(kStartCalls, kStopCalls)},
      {"second service fails silently", "case \"$*\" in *svc-42-1*) exit 125 ;; esac",
       "runner_system_failure: service img-b:2: exit status 125", concat(kStartCalls, kStopCalls)},
      {"first service refused", "case \"$*\" in *svc-42-0*) echo 'name in use' >&2; exit 125 ;; esac",
       "runner_system_failure: service img-a:1: name in use",
       {kStartCalls[0], kStartCalls[1], kStopCalls[0], kStopCalls[2]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(base::RemoveAll(dir_));
    ASSERT_FALSE(base::MkdirAll(dir_, 0755));
    auto started = startServices(base::Context::Background(), client(c.body), jobWithTwoServices());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().Message(), c.error);
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(ServicesFakeClient, MissingClientIsANetworkError) {
  auto started = startServices(base::Context::Background(), dir_ + "/no-such-docker", jobWithTwoServices());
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
  auto started = startServices(ctx, docker, jobWithTwoServices());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().Message(), "runner_system_failure: docker network: context canceled");
  EXPECT_TRUE(started.error().Is(base::Canceled()));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace vantrel::runner
