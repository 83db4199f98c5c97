#include "forge/client.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "config/version.h"
#include "runner/docker/client.h"
#include "sys/fs.h"
#include "testutil/docker.h"
#include "testutil/http_server.h"
#include "testutil/temp_dir.h"

namespace vantrel::forge {
namespace {

// A forge stand-in that records what it receives and answers as told.
class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    srv_.Handle("POST", R"(/sub/api/v1/runner/.*)",
                [this](const console::Request& req, console::Response& res) {
                  std::lock_guard lock(mu_);
                  paths_.push_back(req.path);
                  bodies_.push_back(req.body);
                  auth_ = req.Header("Authorization");
                  version_ = req.Header("X-Runner-Version");
                  res.status = status_;
                  res.SetContent(reply_, "application/json");
                });
    srv_.Start();
  }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(dir_).ok()); }

  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    reply_ = std::move(body);
  }
  config::Config config() {
    config::Config cfg;
    cfg.url = srv_.url() + "/sub";
    cfg.token = "runner-token";
    cfg.name = "from-config";
    cfg.docker = "docker";
    cfg.work_dir = dir_;
    cfg.concurrency = 2;
    return cfg;
  }
  void writeSettings(const std::string& json) {
    ASSERT_TRUE(sys::WriteFile(dir_ + "/settings.json", json, 0600).ok());
  }

  testutil::TempDir tmp_{"vantrel-client-"};
  std::string dir_;
  testutil::HttpServer srv_;
  std::mutex mu_;
  int status_ = 200;
  std::string reply_ = "{}";
  std::vector<std::string> paths_, bodies_;
  std::string auth_, version_;
  runnercfg::StaleTrees stale_;
  // The Docker client of config(), and of a test's own configuration.
  runner::docker::Client docker_{"docker", "r", sys::SystemProcesses()};
  const runner::docker::Client& dockerOf(const config::Config& cfg) {
    return clients_.emplace_back(cfg.docker, "r", sys::SystemProcesses());
  }
  std::deque<runner::docker::Client> clients_;
};

TEST_F(ClientTest, HeartbeatSendsSettingsAndStoresReply) {
  writeSettings(R"({"paused": true, "name": "blue"})");
  runnercfg::File file(dir_ + "/settings.json");
  Client c(config(), file, stale_, docker_);
  answer(200, R"({"name": "srv-name", "paused": true})");
  ASSERT_TRUE(c.Heartbeat(base::Context::Background()).ok());
  EXPECT_EQ(paths_.back(), "/sub/api/v1/runner/heartbeat");
  EXPECT_EQ(bodies_.back(), R"({"draining":true,"name":"blue"})");
  EXPECT_EQ(auth_, "Bearer runner-token");
  EXPECT_EQ(version_, config::kVersion);
  runnercfg::Status st = c.Status();
  EXPECT_FALSE(st.LastContact.IsZero());
  EXPECT_TRUE(st.ServerPause);
  EXPECT_EQ(st.Name, "blue");

  // "{}" clears what the last reply said.
  answer(200, "{}");
  ASSERT_TRUE(c.Heartbeat(base::Context::Background()).ok());
  st = c.Status();
  EXPECT_FALSE(st.ServerPause);
}

TEST_F(ClientTest, HeartbeatFailuresKeepThePreviousState) {
  runnercfg::File file(dir_ + "/settings.json");
  Client c(config(), file, stale_, docker_);
  EXPECT_TRUE(c.Status().LastContact.IsZero());
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {204, "", "EOF"},
      {200, "not json", ""},
      {200, R"({"paused": "yes"})", "json: cannot unmarshal string into field paused of type bool"},
      {503, "  down for maintenance \n", "/api/v1/runner/heartbeat: 503 down for maintenance"},
  };
  for (const auto& tc : cases) {
    answer(tc.status, tc.body);
    base::Error err = c.Heartbeat(base::Context::Background());
    ASSERT_FALSE(err.ok()) << tc.body;
    if (!tc.error.empty()) {
      EXPECT_EQ(err.Message(), tc.error);
    }
    EXPECT_TRUE(c.Status().LastContact.IsZero()) << tc.body;
  }
}

TEST_F(ClientTest, PostJsonErrorBodyIsCutAt4096BytesAndTrimmed) {
  runnercfg::File file(dir_ + "/settings.json");
  Client c(config(), file, stale_, docker_);
  answer(500, "\n" + std::string(4094, 'e') + "  " + std::string(5000, 'z'));
  base::Error err = c.PostJSON(base::Context::Background(), "/api/v1/runner/jobs/1/finish", {}, nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "/api/v1/runner/jobs/1/finish: 500 " + std::string(4094, 'e'));

  // Below 300 with no reply wanted, an empty body is success.
  answer(204, "");
  EXPECT_TRUE(c.PostJSON(base::Context::Background(), "/api/v1/runner/jobs/1/finish",
                         {{"status", "success"}, {"message", ""}}, nullptr)
                  .ok());
  EXPECT_EQ(bodies_.back(), R"({"message":"","status":"success"})");
}

TEST_F(ClientTest, PostJsonSendsTextThatIsNotUtf8WithReplacementCharacters) {
  // A job's failure message may quote bytes of a broken archive or of a
  // program's output; the report must still go out, not end the runner.
  runnercfg::File file(dir_ + "/settings.json");
  Client c(config(), file, stale_, docker_);
  answer(200, "{}");
  base::Error err = c.PostJSON(base::Context::Background(), "/api/v1/runner/jobs/1/finish",
                               {{"message", "bad \x80\xff byte"}, {"status", "failed"}}, nullptr);
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(bodies_.back(), "{\"message\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\",\"status\":\"failed\"}");
  const auto status =
      statusOf(c.PostJSON(base::Context::Background(), "/api/v1/runner/jobs/1/finish", {}, nullptr));
  EXPECT_EQ(status, 0);
  answer(409, "finished");
  err = c.PostJSON(base::Context::Background(), "/api/v1/runner/jobs/1/finish", {}, nullptr);
  EXPECT_EQ(statusOf(err), 409);
  EXPECT_TRUE(jobGone(err));
}

TEST_F(ClientTest, StatusNamePrecedence) {
  struct Case {
    std::string settings;
    std::string reply;
    std::string name;
  } cases[] = {
      {"{}", "{}", "from-config"},
      {"{}", R"({"name": "from-server"})", "from-server"},
      {R"({"name": "from-settings"})", R"({"name": "from-server"})", "from-settings"},
  };
  for (const auto& tc : cases) {
    writeSettings(tc.settings);
    runnercfg::File file(dir_ + "/settings.json");
    Client c(config(), file, stale_, docker_);
    answer(200, tc.reply);
    ASSERT_TRUE(c.Heartbeat(base::Context::Background()).ok());
    runnercfg::Status st = c.Status();
    EXPECT_EQ(st.Name, tc.name);
    EXPECT_EQ(st.Kind, "standalone");
    EXPECT_EQ(st.Version, "v0.2.0");
    EXPECT_EQ(st.ServerURL, srv_.url() + "/sub");
  }
}

// The console and the API show the server address; a password in it is not
// theirs to show.
TEST_F(ClientTest, StatusServerURLHidesCredentials) {
  runnercfg::File file(dir_ + "/settings.json");
  config::Config cfg = config();
  cfg.url = "https://robot:hunter2-secret@forge.example/sub";
  Client c(cfg, file, stale_, dockerOf(cfg));
  std::string shown = c.Status().ServerURL;
  EXPECT_EQ(shown.find("hunter2-secret"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("robot"), std::string::npos) << shown;
  EXPECT_NE(shown.find("forge.example/sub"), std::string::npos) << shown;
}

TEST_F(ClientTest, BrokenSettingsFileGivesDefaultsWithConfiguredConcurrency) {
  writeSettings("{broken");
  runnercfg::File file(dir_ + "/settings.json");
  Client c(config(), file, stale_, docker_);
  runnercfg::Settings s = c.Settings();
  EXPECT_EQ(s.Concurrency, 2);
  EXPECT_FALSE(s.Paused);
}

TEST_F(ClientTest, UnreachableDockerMeansOffline) {
  config::Config cfg = config();
  cfg.docker = "vantrel-no-such-docker";
  runnercfg::File file(dir_ + "/settings.json");
  Client c(cfg, file, stale_, dockerOf(cfg));
  ASSERT_TRUE(c.Heartbeat(base::Context::Background()).ok());
  runnercfg::Status st = c.Status();
  EXPECT_FALSE(st.Online);
  EXPECT_FALSE(st.Docker.Reachable);
#if defined(_WIN32)
  const std::string path_var = "%PATH%";
#else
  const std::string path_var = "$PATH";
#endif
  EXPECT_EQ(st.Docker.Error, "exec: \"vantrel-no-such-docker\": executable file not found in " + path_var);
  EXPECT_EQ(runnercfg::ToJSON(st)["docker"].dump(),
            R"({"reachable":false,"error":"exec: \"vantrel-no-such-docker\": executable file not found in )" +
                path_var + R"(","client":"docker","limits_not_enforced":[]})");
}

TEST_F(ClientTest, OnlineRightAfterHeartbeatWithDocker) {
  VANTREL_REQUIRE_DOCKER();
  runnercfg::File file(dir_ + "/settings.json");
  Client c(config(), file, stale_, docker_);
  EXPECT_FALSE(c.Status().Online);  // no heartbeat yet
  ASSERT_TRUE(c.Heartbeat(base::Context::Background()).ok());
  runnercfg::Status st = c.Status();
  EXPECT_TRUE(st.Docker.Reachable) << st.Docker.Error;
  EXPECT_TRUE(st.Online);
  EXPECT_EQ(runnercfg::ToJSON(st)["docker"].dump(),
            R"({"reachable":true,"client":"docker","limits_not_enforced":[]})");
}

#if !defined(_WIN32)
TEST(PingDockerTest, StoppedDaemonReportsClientOutput) {
  testutil::TempDir dir{"vantrel-ping-"};
  std::string fake = dir / "docker";
  ASSERT_TRUE(
      sys::WriteFile(fake,
                     "#!/bin/sh\necho 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock.'"
                     "\necho 'Is the docker daemon running?' >&2\nexit 1\n",
                     0755)
          .ok());
  EXPECT_EQ(
      runner::docker::Client(fake, "r", sys::SystemProcesses()).Ping(base::Context::Background()),
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\nIs the docker daemon running?");
  ASSERT_TRUE(sys::WriteFile(fake, "#!/bin/sh\nexit 3\n", 0755).ok());
  EXPECT_EQ(runner::docker::Client(fake, "r", sys::SystemProcesses()).Ping(base::Context::Background()),
            "exit status 3");
  ASSERT_TRUE(sys::WriteFile(fake, "#!/bin/sh\nexec sleep 30\n", 0755).ok());
  EXPECT_EQ(runner::docker::Client(fake, "r", sys::SystemProcesses()).Ping(base::Context::Background()),
            "signal: killed");
}
#else
TEST(PingDockerTest, StoppedDaemonReportsClientOutput) {
  GTEST_SKIP() << "POSIX only: the stand-in docker client is a shell script";
}
#endif

TEST(PingDockerTest, BlankCommandMeansDocker) {
  VANTREL_REQUIRE_DOCKER();
  EXPECT_EQ(runner::docker::Client("  ", "r", sys::SystemProcesses()).Ping(base::Context::Background()), "");
}

}  // namespace
}  // namespace vantrel::forge
