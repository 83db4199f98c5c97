// Two runners (two runner ids, as two forges give) on one real Docker
// daemon, each running a job with the same ID at the same time. Neither may
// fail the other's job: the one that finds the plain names taken, or loses
// them in a race, runs under its suffixed names, and each job reaches its
// own service.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "runner/owned.h"
#include "runner/runner.h"
#include "runner/testdata/git.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "testutil/docker.h"
#include "testutil/shared.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

#if !defined(_WIN32)

using testutil::kBusyboxImage;

sys::Exit docker(const std::vector<std::string>& args) { return testutil::RunDocker(args); }

class TwoRunnersDocker : public testing::Test {
 protected:
  void SetUp() override {
    VANTREL_REQUIRE_DOCKER();
    dir_ = tmp_.path();
    // The first 8 characters differ, so do the suffixes.
    ids_[0] = base::Format("a%07x", ::getpid()) + "00000000";
    ids_[1] = base::Format("b%07x", ::getpid()) + "00000000";
    for (const char* fifo : {"/reached", "/release"}) ASSERT_EQ(::mkfifo((dir_ + fifo).c_str(), 0600), 0);
    // Opened for reading and writing so that neither side blocks on open.
    reached_ = ::open((dir_ + "/reached").c_str(), O_RDWR);
    release_ = ::open((dir_ + "/release").c_str(), O_RDWR);
    ASSERT_GE(reached_, 0);
    ASSERT_GE(release_, 0);
    git({"init", "-q", "-b", "main", dir_ + "/repo"});
    ASSERT_TRUE(sys::WriteFile(dir_ + "/repo/f.txt", "x", 0644).ok());
    git({"-C", dir_ + "/repo", "add", "f.txt"});
    git({"-C", dir_ + "/repo", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"});
    sha_ = std::string(base::TrimSpace(git({"-C", dir_ + "/repo", "rev-parse", "HEAD"})));
  }
  void TearDown() override {
    if (dir_.empty()) return;
    for (const auto& id : ids_) {
      auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
      (void)RemoveLeftovers(ctx, docker::Client("docker", id, sys::SystemProcesses()));
      cancel();
    }
    if (reached_ >= 0) ::close(reached_);
    if (release_ >= 0) ::close(release_);
    EXPECT_TRUE(sys::RemoveAll(dir_).ok());
  }

  std::string git(std::vector<std::string> args) { return fixture::Git(std::move(args)); }

  // A client that logs its calls to <name>.calls and runs the real one,
  // but first, for the first call whose arguments contain `pattern`,
  // signals "reached" and waits for a line on "release".
  std::string holdingClient(const std::string& name, const std::string& pattern) {
    auto real = sys::LookPath("docker");
    EXPECT_TRUE(real.ok());
    std::string path = dir_ + "/" + name;
    std::string script = "#!/bin/sh\necho \"$*\" >> '" + path + ".calls'\n";
    if (!pattern.empty()) {
      script += "case \"$*\" in *'" + pattern + "'*) if mkdir '" + path +
                ".held' 2>/dev/null; then echo reached > '" + dir_ + "/reached'; read l < '" + dir_ +
                "/release'; fi ;; esac\n";
    }
    script += "exec '" + (real.ok() ? *real : std::string("docker")) + "' \"$@\"\n";
    EXPECT_TRUE(sys::WriteFile(path, script, 0755).ok());
    return path;
  }
  void waitReached() {
    pollfd p{reached_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 300'000), 1);
    char buf[8];
    ASSERT_EQ(::read(reached_, buf, sizeof buf), 8);  // "reached\n"
  }
  void release() { ASSERT_EQ(::write(release_, "go\n", 3), 3); }

  // Job `job_id` of runner `which`: with a service, it fetches the page of
  // its service by the alias "web", which names the runner, and prints it.
  RemotePayload payload(int which, int64_t job_id, bool with_service) {
    RemotePayload p;
    p.JobID = job_id;
    p.Job.ID = job_id;
    p.Job.Image = kBusyboxImage;
    p.SHA = sha_;
    if (with_service) {
      p.Job.Services = {Service{kBusyboxImage,
                                "web",
                                {},
                                {"sh", "-c",
                                 "mkdir /www && echo \"svc-$WHO\" > /www/index.html && "
                                 "exec httpd -f -p 80 -h /www"},
                                {{"WHO", ids_[which]}}}};
      p.Script =
          "i=0; until out=$(wget -qO- http://web/); do i=$((i+1)); [ $i -ge 60 ] && exit 1; sleep 1; done\n"
          "echo \"got:$out\"\n";
    } else {
      p.Script = "echo \"got:svc-" + ids_[which] + "\"\n";
    }
    return p;
  }

  base::Error run(Runner& r, int which, const RemotePayload& p, std::string& log) {
    DirOp clone = [this](const base::Context&, const std::string& d) {
      git({"clone", "-q", dir_ + "/repo", d});
      return base::Error();
    };
    DirOp inputs = [](const base::Context&, const std::string&) { return base::Error(); };
    return r.RunRemote(
        base::Context::Background(), dir_ + "/data" + std::to_string(which) + "/work/42",
        [&log](std::string_view l) { log += std::string(l) + "\n"; }, clone, inputs, p);
  }

  // Nothing labelled by either runner is left on the daemon.
  void expectNothingLeft() {
    for (const auto& id : ids_) {
      auto containers = docker({"container", "ls", "-a", "-q", "--filter", "label=vantrel.runner=" + id});
      EXPECT_EQ(base::TrimSpace(containers.out), "") << id;
      auto networks = docker({"network", "ls", "-q", "--filter", "label=vantrel.runner=" + id});
      EXPECT_EQ(base::TrimSpace(networks.out), "") << id;
    }
  }

  testutil::TempDir tmp_{"vantrel-tworunners-"};
  std::string dir_, sha_;
  std::string ids_[2];
  int reached_ = -1, release_ = -1;
};

int64_t uniqueJobID() {
  static std::atomic<int64_t> next{0};
  return 6'000'000'000'000 + static_cast<int64_t>(::getpid()) * 100 + next++;
}

TEST_F(TwoRunnersDocker, SameJobIDAtOnceBothSucceedEachWithItsOwnService) {
  struct Case {
    std::string what;
    std::string held_at;  // the client call where a runner is held
    bool both_held;       // else only the first runner is held, till the second is done
    bool with_service;
  } cases[] = {
      // The first runner's network and service exist while the second
      // looks: the second takes its suffixed names from the start.
      {"one holds the names while the other runs", "--name vantrel-job-", false, true},
      // Both find the names free, then both create the network: the one
      // that loses the network or a service name starts over suffixed.
      {"both look before either creates", "network create", true, true},
      // Both start the job container at once: the daemon refuses the name
      // to one, whose job never ran, and it starts over suffixed.
      {"both start the job container at once", "--name vantrel-job-", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t job_id = uniqueJobID();
    testutil::TestShared shared0(holdingClient("docker0", c.held_at), ids_[0], sys::SystemProcesses());
    testutil::TestShared shared1(holdingClient("docker1", c.both_held ? c.held_at : ""), ids_[1],
                                 sys::SystemProcesses());
    Runner first("git", dir_ + "/data0", "", shared0);
    Runner second("git", dir_ + "/data1", "", shared1);
    std::string logs[2];
    base::Error errs[2] = {base::Error("not run"), base::Error("not run")};
    std::thread job0([&] { errs[0] = run(first, 0, payload(0, job_id, c.with_service), logs[0]); });
    waitReached();
    if (c.both_held) {
      std::thread job1([&] { errs[1] = run(second, 1, payload(1, job_id, c.with_service), logs[1]); });
      waitReached();
      release();
      release();
      job1.join();
    } else {
      errs[1] = run(second, 1, payload(1, job_id, c.with_service), logs[1]);
      release();
    }
    job0.join();

    std::string containers[2];
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(errs[i].ok()) << errs[i].Message() << "\n" << logs[i];
      // Each job reached its own service (or, without one, just ran).
      EXPECT_NE(logs[i].find("got:svc-" + ids_[i]), std::string::npos) << logs[i];
    }
    // A job that moved ran under its suffixed names, all of them.
    const std::string plain = "vantrel-job-" + std::to_string(job_id);
    bool suffixed[2], retried[2];
    for (int i = 0; i < 2; ++i) {
      std::string sfx = "-" + ids_[i].substr(0, 8);
      std::string calls = *sys::ReadFile(dir_ + "/docker" + std::to_string(i) + ".calls");
      suffixed[i] = calls.find("--name " + plain + sfx + " ") != std::string::npos;
      if (suffixed[i] && c.with_service) {
        EXPECT_NE(calls.find("network create --label vantrel.runner=" + ids_[i] + " vantrel-" +
                             std::to_string(job_id) + sfx + "\n"),
                  std::string::npos)
            << calls;
        EXPECT_NE(calls.find("--name vantrel-svc-" + std::to_string(job_id) + "-0" + sfx + " "),
                  std::string::npos)
            << calls;
      }
      retried[i] = logs[i].find("using " + plain + sfx) != std::string::npos;
      EXPECT_EQ(::unlink((dir_ + "/docker" + std::to_string(i) + ".calls").c_str()), 0);
      ASSERT_TRUE(sys::RemoveAll(dir_ + "/docker" + std::to_string(i) + ".held").ok());
    }
    // Never both under the plain names; one of them, or with two networks
    // of one name made at the same moment both, moved.
    EXPECT_TRUE(suffixed[0] || suffixed[1]) << logs[0] << "\n----\n" << logs[1];
    if (!c.with_service) {
      EXPECT_NE(suffixed[0], suffixed[1]);
    }
    if (!c.both_held) {
      // The second saw the first's objects and never tried the plain names.
      EXPECT_TRUE(suffixed[1]);
      EXPECT_FALSE(retried[0] || retried[1]);
    } else {
      // The loser tried the plain names and started over.
      for (int i = 0; i < 2; ++i) EXPECT_EQ(retried[i], suffixed[i]) << logs[i];
    }
    expectNothingLeft();
  }
}

#else
TEST(TwoRunnersDocker, SameJobIDAtOnceBothSucceedEachWithItsOwnService) {
  GTEST_SKIP() << "POSIX only: the holding client is a /bin/sh script using FIFOs";
}
#endif

}  // namespace
}  // namespace vantrel::runner
