// Adoption at start against a fake forge and a fake docker: which jobs a
// stopped runner left are taken up, and an adopted job's way to its end:
// the log from where the server's part ended, the secrets masked, the
// exit status, the report and the removal of its container.

#include "service/adopt.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/format.h"
#include "runner/docker/runnerid.h"
#include "service/adoptrecord.h"
#include "service/recovery.h"
#include "service/resume.h"
#include "service/service_fixture.h"
#include "spool/jobrecord.h"
#include "spool/spool.h"
#include "sys/fs.h"

namespace vantrel::service {
namespace {

using testutil::FakeForge;
using testutil::FakeProcesses;
using testutil::ForgeCall;
using testutil::ProcessAnswer;

constexpr int64_t kJob = 31;
constexpr const char* kContainerID = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kSecret = "variable-secret-1";
constexpr const char* kMaskOnly = "mask-only-secret-2";
constexpr const char* kPrepare = "2026-01-01T00:00:00Z\tsection_start:prepare:Preparing\n";
constexpr const char* kLine1 = "2026-01-01T00:00:01Z\tline 1\n";

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The daemon's record of the job's container.
std::string containerJSON(const std::string& runner, const std::string& status, const std::string& finished,
                          bool with_secret = true) {
  nlohmann::json env = nlohmann::json::array({"PATH=/bin"});
  if (with_secret) env.push_back(std::string("SECRET_VALUE=") + kSecret);
  nlohmann::json c = {{"Id", kContainerID},
                      {"Config", {{"Labels", {{"vantrel.runner", runner}}}, {"Env", env}}},
                      {"State",
                       {{"Status", status},
                        {"ExitCode", 0},
                        {"StartedAt", "2026-01-01T00:00:00Z"},
                        {"FinishedAt", finished}}}};
  return nlohmann::json::array({c}).dump();
}

class AdoptTest : public testing::Test {
 protected:
  // A spool as a runner killed while job kJob's container ran leaves it:
  // the prepare section and line 1 accepted by the server, its records.
  std::string leave(int64_t limit_seconds = 0, int64_t started_ns = nowNs(), bool with_container = true,
                    bool server_has_line1 = true) {
    std::string dir = spool::SpoolDirOf(tmp_.path(), kJob);
    auto buffer = spool::LogBuffer::Create(dir, spool::SpoolLimits(0), &metrics_);
    EXPECT_TRUE(buffer.ok());
    (*buffer)->Add(std::string(kPrepare) + kLine1 + "2026-01-01T00:00:02Z\tline 2 (in the spool, unsent)\n");
    (*buffer)->Flush();
    EXPECT_TRUE(spool::WriteRecord(dir, {kJob, "", "", false}).ok());
    runner::RemotePayload p = FakePayload(kJob);
    p.Env = {{"SECRET_VALUE", kSecret}};
    p.Mask = {kSecret, kMaskOnly};
    p.Job.ArtifactPaths = {};
    std::vector<std::string> rest;
    AdoptionRecord r = makeAdoptionRecord(p, {limit_seconds, "server"}, forge_.Settings(), rest);
    r.started_unix_ns = started_ns;
    const uint64_t start = std::string(kPrepare).size();
    if (with_container)
      r.container = runner::StartedContainer{"vantrel-job-31", "", "", {}, "busybox:latest", start};
    EXPECT_TRUE(writeAdoptionRecord(dir, r).ok());
    EXPECT_TRUE(writeMaskRest(dir, rest).ok());
    // The server has the prepare section and line 1: a mark right after
    // it; or nothing yet (no record).
    if (server_has_line1) {
      ResumeFile(dir).Write(
          {start + std::string(kLine1).size(), runner::OutputMark{start + std::string(kLine1).size(), 7, 0}});
    }
    return dir;
  }

  std::string runnerID() const { return runner::docker::RunnerID(kForgeURL, tmp_.path()); }

  void answerInspect(const std::string& json) {
    procs_.On("docker", {"container", "inspect", "vantrel-job-31"}, {ProcessAnswer::Exit(0, json)});
  }

  // The adoptions the start would find in `dir`, with this runner's client.
  std::vector<Adoption> find(FakeForge& forge, const std::string& dir) {
    return FindAdoptions(base::Context::Background(), DepsOf(forge), FakeShared(forge.Cfg(), procs_).Docker(),
                         {dir});
  }
  // Takes `a` up to its end, as a slot would.
  void adopt(FakeForge& forge, const Adoption& a) {
    AdoptJob(base::Context::Background(), forge, DepsOf(forge), a, metrics_, FakeShared(forge.Cfg(), procs_));
  }

  // The one adoption the start finds in `dir`, taken up to its end, with
  // the removals and the image clean-up after it answered.
  void adoptTheOne(FakeForge& forge, const std::string& dir) {
    procs_.On("docker", {"rm"}, {ProcessAnswer::Exit(0)}).On("docker", {"image"}, {ProcessAnswer::Exit(0)});
    auto found = find(forge, dir);
    ASSERT_EQ(found.size(), 1u) << forge.ServiceLog();
    adopt(forge, found[0]);
  }

  testutil::TempDir tmp_{"vantrel-adopt-"};
  FakeForge forge_{FakeConfig(tmp_.path())};
  FakeProcesses procs_;
  metrics::Registry metrics_;
};

TEST_F(AdoptTest, OnlyAJobWhoseOwnContainerRanWithinItsLimitIsAdopted) {
  const int64_t long_ago = nowNs() - int64_t{3600} * 1'000'000'000;
  struct Case {
    const char* name;
    int64_t limit;
    int64_t started;
    bool with_container;
    std::function<std::string(const std::string& runner)> inspect;  // empty: no such container
    std::string reason;                                             // empty: adopted
  } cases[] = {
      {"running", 0, nowNs(), true,
       [](auto& id) { return containerJSON(id, "running", "0001-01-01T00:00:00Z"); }, ""},
      {"ended while no runner ran", 7200, long_ago, true,
       [](auto& id) { return containerJSON(id, "exited", "2020-01-01T00:00:00Z"); }, ""},
      {"created, never started", 0, nowNs(), true,
       [](auto& id) { return containerJSON(id, "created", "0001-01-01T00:00:00Z"); }, ""},
      {"gone", 0, nowNs(), true, nullptr, "No such container"},
      {"another runner's", 0, nowNs(), true,
       [](auto&) { return containerJSON("0000aaaa0000aaaa", "running", "0001-01-01T00:00:00Z"); },
       "not of this runner"},
      {"dead", 0, nowNs(), true, [](auto& id) { return containerJSON(id, "dead", "0001-01-01T00:00:00Z"); },
       "its container is dead"},
      {"its limit passed while it ran", 60, long_ago, true,
       [](auto& id) { return containerJSON(id, "running", "0001-01-01T00:00:00Z"); },
       "its time limit has passed"},
      {"it ended after its limit", 60, long_ago, true,
       [](auto& id) { return containerJSON(id, "exited", "2099-01-01T00:00:00Z"); },
       "its time limit passed before its container ended"},
      {"a secret to mask is not at hand", 0, nowNs(), true,
       [](auto& id) { return containerJSON(id, "running", "0001-01-01T00:00:00Z", false); }, "SECRET_VALUE"},
      {"its container had not started", 0, nowNs(), false, nullptr, "had not started its container"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    procs_.Reset();
    (void)sys::RemoveAll(spool::SpoolRoot(tmp_.path()));
    const std::string dir = leave(tc.limit, tc.started, tc.with_container);
    if (tc.inspect) {
      answerInspect(tc.inspect(runnerID()));
    } else {
      procs_.On("docker", {"container", "inspect"},
                {ProcessAnswer::Exit(1, "", "Error: No such container: vantrel-job-31")});
    }
    FakeForge forge(FakeConfig(tmp_.path()));
    auto found = find(forge, dir);
    if (tc.reason.empty()) {
      ASSERT_EQ(found.size(), 1u) << forge.ServiceLog();
      EXPECT_EQ(found[0].record.job_id, kJob);
      EXPECT_EQ(found[0].objects, (std::set<std::string>{kContainerID}));
      // The secrets: the variable's value from the container, the rest
      // from the mask file.
      EXPECT_EQ(std::set<std::string>(found[0].job.payload.Mask.begin(), found[0].job.payload.Mask.end()),
                (std::set<std::string>{kSecret, kMaskOnly}));
      EXPECT_NE(forge.ServiceLog().find("msg=\"adopt job\" id=31"), std::string::npos) << forge.ServiceLog();
    } else {
      EXPECT_TRUE(found.empty());
      EXPECT_NE(forge.ServiceLog().find("msg=\"job not adopted\" id=31"), std::string::npos)
          << forge.ServiceLog();
      EXPECT_NE(forge.ServiceLog().find(tc.reason), std::string::npos) << forge.ServiceLog();
    }
    // Nothing was removed or started while looking.
    EXPECT_TRUE(procs_.Calls("docker", {"rm"}).empty());
    EXPECT_TRUE(procs_.Calls("docker", {"start"}).empty());
  }
}

TEST_F(AdoptTest, AnAdoptedJobGoesOnFromTheServersEndToItsReport) {
  const std::string dir = leave();
  answerInspect(containerJSON(runnerID(), "running", "0001-01-01T00:00:00Z"));
  // The daemon's log from the container's start: line 1 the server has,
  // the rest it has not, one with each secret.
  procs_
      .On("docker", {"logs", "--follow", kContainerID},
          {ProcessAnswer::Exit(0, std::string("line 1\nline 2 ") + kSecret + "\nline 3 " + kMaskOnly + "\n")})
      .On("docker", {"wait", kContainerID}, {ProcessAnswer::Exit(0, "0\n")});
  adoptTheOne(forge_, dir);

  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{{"success", ""}}));
  const std::string log = forge_.LogText(kJob);
  // Neither the prepare section nor line 1 again, nor what the spool held
  // unsent (it is read again from the daemon's log).
  EXPECT_EQ(log.find("section_start"), std::string::npos) << log;
  EXPECT_EQ(log.find("line 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("(in the spool, unsent)"), std::string::npos) << log;
  EXPECT_NE(log.find("\tline 2 [MASKED]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tline 3 [MASKED]\n"), std::string::npos) << log;
  EXPECT_LT(log.find("line 2"), log.find("line 3"));
  // The container went by its ID; the spool with the records is gone.
  auto removals = procs_.Calls("docker", {"rm"});
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].args.back(), kContainerID);
  EXPECT_FALSE(PathExists(dir));
}

TEST_F(AdoptTest, LinesBeforeTheContainerThatTheServerLacksComeFromTheSpoolOnce) {
  const std::string dir = leave(0, nowNs(), true, /*server_has_line1=*/false);
  answerInspect(containerJSON(runnerID(), "exited", "2026-01-01T00:00:05Z"));
  procs_.On("docker", {"logs"}, {ProcessAnswer::Exit(0, "line 1\nline 2\n")})
      .On("docker", {"wait"}, {ProcessAnswer::Exit(0, "0\n")});
  adoptTheOne(forge_, dir);
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{{"success", ""}}));
  const std::string log = forge_.LogText(kJob);
  // The prepare section as the spool kept it, then the container's whole
  // output from the daemon's log; the spool's own copy of it not at all.
  EXPECT_EQ(log.find(kPrepare), 0u) << log;
  EXPECT_EQ(log.find(kPrepare, 1), std::string::npos) << log;
  const size_t one = log.find("\tline 1\n"), two = log.find("\tline 2\n");
  ASSERT_NE(one, std::string::npos) << log;
  ASSERT_NE(two, std::string::npos) << log;
  EXPECT_LT(one, two);
  EXPECT_EQ(log.find("\tline 1\n", one + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("(in the spool, unsent)"), std::string::npos) << log;
}

TEST_F(AdoptTest, AContainerThatEndedBadlyOrWhoseLogGoesEndsTheJobAsItShould) {
  struct Case {
    const char* name;
    ProcessAnswer logs, wait;
    std::pair<std::string, std::string> report;
  } cases[] = {
      {"exit status",
       ProcessAnswer::Exit(0, "line 2\n"),
       ProcessAnswer::Exit(0, "3\n"),
       {"failed", "container ended with an error: exit status 3"}},
      {"the container removed while followed",
       ProcessAnswer::Exit(1, "", "Error: No such container"),
       ProcessAnswer::Exit(1, "", "Error: No such container"),
       {"failed", kStoppedMessage}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    procs_.Reset();
    (void)sys::RemoveAll(spool::SpoolRoot(tmp_.path()));
    const std::string dir = leave();
    answerInspect(containerJSON(runnerID(), "running", "0001-01-01T00:00:00Z"));
    procs_.On("docker", {"logs"}, {tc.logs}).On("docker", {"wait"}, {tc.wait});
    FakeForge forge(FakeConfig(tmp_.path()));
    adoptTheOne(forge, dir);
    EXPECT_EQ(Reports(forge), (std::vector<std::pair<std::string, std::string>>{tc.report}));
    EXPECT_EQ(procs_.Calls("docker", {"rm"}).size(), 1u);
  }
}

TEST_F(AdoptTest, TheTimeLimitCountsFromTheJobsStart) {
  // Started 59 s ago with a limit of 60 s: about a second is left.
  const std::string dir = leave(60, nowNs() - int64_t{59} * 1'000'000'000);
  answerInspect(containerJSON(runnerID(), "running", "0001-01-01T00:00:00Z"));
  procs_.On("docker", {"logs"}, {ProcessAnswer::Held()})
      .On("docker", {"rm"}, {ProcessAnswer::Exit(0)})
      .On("docker", {"image"}, {ProcessAnswer::Exit(0)});
  auto found = find(forge_, dir);
  ASSERT_EQ(found.size(), 1u);
  const auto begun = std::chrono::steady_clock::now();
  adopt(forge_, found[0]);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));  // not a fresh minute
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{
                                 {"failed",
                                  "job_execution_timeout: Job timed out after 1m (limit: server default "
                                  "(ci.timeout_seconds))"}}));
  EXPECT_EQ(procs_.Calls("docker", {"rm"}).size(), 1u);
}

}  // namespace
}  // namespace vantrel::service
