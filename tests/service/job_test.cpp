// The life of one job (runJob) against a fake forge and a fake docker and
// git: the outcome and its report, the log that reaches the forge, the
// arguments docker and git receive, the retries of the final report and
// what stays on disk.

#include "service/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "runner/timeout.h"
#include "service/service_fixture.h"
#include "spool/jobrecord.h"
#include "spool/spool.h"
#include "sys/fs.h"

namespace vantrel::service {
namespace {

using testutil::FakeForge;
using testutil::FakeProcesses;
using testutil::ForgeCall;
using testutil::ForgeReply;
using testutil::ProcessAnswer;

class JobTest : public testing::Test {
 protected:
  void run(const runner::RemotePayload& p, const base::Context& shutdown = base::Context::Background()) {
    runJob(shutdown, forge_, DepsOf(forge_), p, metrics_, shared_);
  }
  std::string workspace(int64_t id) const { return tmp_.path() + "/work/" + std::to_string(id); }

  testutil::TempDir tmp_{"vantrel-job-"};
  FakeForge forge_{FakeConfig(tmp_.path())};
  FakeProcesses procs_;
  FakeShared shared_{forge_.Cfg(), procs_};
  metrics::Registry metrics_;
};

TEST_F(JobTest, PassingJobStreamsItsOutputAndReportsSuccess) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0, "hello from the job\n"));
  run(FakePayload(11));

  // Each pair is a reported status and its message; comparing the whole list also proves that
  // there was just one report.
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{{"success", ""}}));
  const std::string log = forge_.LogText(11);
  EXPECT_NE(log.find("section_start:prepare:Preparing the docker executor"), std::string::npos) << log;
  EXPECT_NE(log.find("hello from the job"), std::string::npos) << log;
  // The clone: the address from the payload behind "--", into the job's
  // workspace, the token only in git's configuration environment.
  auto clones = procs_.Calls("git", {"clone"});
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_EQ(clones[0].args,
            (std::vector<std::string>{"clone", "--quiet", "--", std::string(kForgeURL) + "/org/repo.git",
                                      workspace(11)}));
  // Command lines can show up in the process list, so the token is searched for in the arguments
  // of every recorded command and not only in those of the clone.
  for (const auto& c : procs_.Calls()) {
    for (const auto& a : c.args) EXPECT_EQ(a.find(kToken), std::string::npos) << a;
  }
  const auto& env = clones[0].env;
  EXPECT_NE(
      std::find(env.begin(), env.end(), "GIT_CONFIG_VALUE_1=Authorization: Bearer " + std::string(kToken)),
      env.end());
  auto checkouts = procs_.Calls("git", {"-C"});
  // The closing "--" makes git read the commit as a revision and never as a file name.
  ASSERT_EQ(checkouts.size(), 1u);
  EXPECT_EQ(checkouts[0].args, (std::vector<std::string>{"-C", workspace(11), "checkout", "--detach",
                                                         FakePayload(11).SHA, "--"}));
  // The container runs the job's image with the script from the workspace.
  auto runs = procs_.Calls("docker", {"run"});
  ASSERT_EQ(runs.size(), 1u);
  const auto& args = runs[0].args;
  ASSERT_GE(args.size(), 2u);
  // Docker takes what follows the image as the command for the container, so the options have to
  // come before these last two arguments.
  EXPECT_EQ(args[args.size() - 2], "busybox:latest");
  EXPECT_EQ(args.back(), "/workspace/.vantrel-job.sh");
  // The job went through the tracker, its spool is gone once delivered, and
  // so is its workspace.
  auto recent = forge_.Jobs().Recent();
  ASSERT_TRUE(recent && recent->size() == 1);
  EXPECT_EQ((*recent)[0].ID, 11);
  EXPECT_EQ((*recent)[0].Status, "success");
  EXPECT_FALSE(PathExists(spool::SpoolDirOf(tmp_.path(), 11)));
  EXPECT_FALSE(PathExists(workspace(11)));
}

TEST_F(JobTest, FailuresEndInAFailedReportWithTheirCause) {
  struct Case {
    const char* name;
    std::function<void(FakeProcesses&)> answer;
    std::string message;
    std::string logged;  // in the job's log
  } cases[] = {
      {"script fails",
       [](FakeProcesses& p) { AnswerAsHealthyHost(p, ProcessAnswer::Exit(1, "tests failed\n")); },
       "container ended with an error: exit status 1", "tests failed"},
      {"clone fails, the token masked",
       [](FakeProcesses& p) {
         p.On("git", {"clone"},
              {ProcessAnswer::Exit(128, "", std::string("fatal: unable to access with ") + kToken + "\n")});
         AnswerAsHealthyHost(p, ProcessAnswer::Exit(0));
       },
       "clone: fatal: unable to access with [MASKED]", "section_start:prepare"},
      {"image cannot be had",
       [](FakeProcesses& p) {
         p.On("docker", {"run"},
              {ProcessAnswer::Exit(125, "Unable to find image 'busybox:latest' locally\n")});
         AnswerAsHealthyHost(p, ProcessAnswer::Exit(0));
       },
       "container ended with an error: exit status 125", "Unable to find image 'busybox:latest' locally"},
      {"docker not installed",
       [](FakeProcesses& p) {
         p.Missing("docker");
         AnswerAsHealthyHost(p, ProcessAnswer::Exit(0));
       },
       "runner_system_failure: docker (docker) is not available; the job only runs in a container",
       "Using docker image busybox:latest ..."},
  };
  int64_t id = 20;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeForge forge(FakeConfig(tmp_.path()));
    FakeProcesses procs;
    tc.answer(procs);
    runJob(base::Context::Background(), forge, DepsOf(forge), FakePayload(++id), metrics_,
           FakeShared(forge.Cfg(), procs));
    auto reports = Reports(forge);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "failed");
    EXPECT_EQ(reports[0].second, tc.message);
    EXPECT_EQ(forge.LogText(id).find(kToken), std::string::npos);
    EXPECT_NE(forge.LogText(id).find(tc.logged), std::string::npos) << forge.LogText(id);
  }
}

TEST_F(JobTest, PullAlwaysPullsTheImageAndAFailedPullIsNoFailure) {
  auto s = forge_.Settings();
  s.PullPolicy = "always";
  forge_.SetSettings(s);
  // The pull fails but the run still works, as it does when the image is already present on the
  // host, so the job must go on and pass.
  procs_.On("docker", {"pull"}, {ProcessAnswer::Exit(1, "", "pull access denied")});
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  run(FakePayload(30));
  auto pulls = procs_.Calls("docker", {"pull"});
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].args, (std::vector<std::string>{"pull", "--quiet", "busybox:latest"}));
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{{"success", ""}}));
}

TEST_F(JobTest, TimeLimitKillsTheContainerAndFailsTheJob) {
  // The container does not end by itself, so only the limit of one second can finish the job.
  AnswerAsHealthyHost(procs_, ProcessAnswer::Held());
  auto p = FakePayload(40);
  p.Timeout = 1;
  run(p);
  auto reports = Reports(forge_);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "failed");
  EXPECT_EQ(reports[0].second,
            "job_execution_timeout: " + runner::TimedOutLine(std::chrono::seconds(1), "server"));
  auto recent = forge_.Jobs().Recent();
  ASSERT_TRUE(recent && recent->size() == 1);
  // The tracker derives this reason from the job_execution_timeout prefix in the message checked
  // above.
  EXPECT_EQ((*recent)[0].Reason, "timeout");
}

TEST_F(JobTest, CancelFromTheForgeEndsTheJobAsCanceled) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Held());
  // The forge has no call of its own to stop a job: the request travels in its answer to a log
  // upload.
  forge_.Script(ForgeCall::kLog, ForgeReply::Status(200, R"({"cancel": true})"));
  run(FakePayload(50));
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{{"canceled", ""}}));
  // No process may stay behind once the job has been reported as canceled.
  EXPECT_EQ(procs_.Held(), 0);
}

TEST_F(JobTest, ShutdownCancelsAJobUnlessItMustNotBeInterrupted) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "do not interrupt" : "interruptible");
    FakeForge forge(FakeConfig(tmp_.path()));
    FakeProcesses procs;
    AnswerAsHealthyHost(procs, ProcessAnswer::Held());
    auto p = FakePayload(keep ? 61 : 60);
    p.Job.DoNotInterrupt = keep;
    auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
    std::thread job([&, shutdown = shutdown] {
      runJob(shutdown, forge, DepsOf(forge), p, metrics_, FakeShared(forge.Cfg(), procs));
    });
    ASSERT_TRUE(procs.WaitHeld(1));
    stop();
    if (keep) {
      // Still running after the shutdown: only its own end finishes it.
      EXPECT_EQ(procs.Held(), 1);
      procs.Release();
    }
    job.join();
    auto reports = Reports(forge);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, keep ? "success" : "failed");
    // The stop is named, not the kill of the client it caused.
    EXPECT_EQ(reports[0].second, keep ? "" : kStopMessage);
  }
}

// A restart that keeps jobs: once the container exists (its client wrote
// the ID file), the client is ended and the job left running: nothing is
// reported or removed, and the spool keeps the records the next start
// adopts it by. Before that, a restart waits.
TEST_F(JobTest, ARestartThatKeepsJobsLeavesTheRunningContainerAndItsRecords) {
  constexpr const char* kID = "00000000000000000000000000000000000000000000000000000000000000aa";
  ProcessAnswer run = ProcessAnswer::Held();
  run.effect = [](const sys::Command& cmd) {
    auto at = std::find(cmd.args.begin(), cmd.args.end(), "--cidfile");
    ASSERT_NE(at, cmd.args.end());
    ASSERT_TRUE(sys::WriteFileAtomic(*(at + 1), *(at + 1) + ".tmp", kID, 0600).ok());
  };
  AnswerAsHealthyHost(procs_, run);
  auto p = FakePayload(70);
  p.Env = {{"TOKEN", "token-value-123"}};
  p.Mask = {"token-value-123"};
  auto [leave, leave_jobs] = base::Context::WithCancel(base::Context::Background());
  std::thread job([&, leave = leave] {
    runJob(base::Context::Background(), forge_, DepsOf(forge_), p, metrics_, shared_, leave);
  });
  ASSERT_TRUE(procs_.WaitHeld(1));
  leave_jobs();
  job.join();
  EXPECT_TRUE(Reports(forge_).empty());
  EXPECT_TRUE(procs_.Calls("docker", {"rm"}).empty());
  EXPECT_NE(forge_.ServiceLog().find("msg=\"job left running\" id=70"), std::string::npos);
  const std::string dir = spool::SpoolDirOf(tmp_.path(), 70);
  auto record = spool::ReadRecord(dir);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->status, "");
  auto text = sys::ReadFile(dir + "/adopt.json");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"container\":\"vantrel-job-70\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"mask_variables\":[\"TOKEN\"]"), std::string::npos) << *text;
  EXPECT_EQ(text->find("token-value-123"), std::string::npos);
  EXPECT_TRUE(PathExists(workspace(70)));
}

// The clean-up after the job prunes only dangling images older than the
// configured age (an hour when none is configured), so that builds of
// others on the daemon keep the untagged images they are about to use.
TEST(JobCleanupTest, PruneTakesOnlyImagesOlderThanTheConfiguredAge) {
  struct Case {
    int64_t configured;
    std::string until;
  } cases[] = {{0, "until=3600s"}, {7, "until=7s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    testutil::TempDir tmp{"vantrel-job-"};
    config::Config cfg = FakeConfig(tmp.path());
    cfg.prune_dangling_age_s = c.configured;
    FakeForge forge{cfg};
    FakeProcesses procs;
    metrics::Registry metrics;
    AnswerAsHealthyHost(procs, ProcessAnswer::Exit(0));
    runJob(base::Context::Background(), forge, DepsOf(forge), FakePayload(12), metrics,
           FakeShared(forge.Cfg(), procs));
    auto prunes = procs.Calls("docker", {"image", "prune"});
    ASSERT_EQ(prunes.size(), 1u);
    EXPECT_EQ(prunes[0].args, (std::vector<std::string>{"image", "prune", "-f", "--filter",
                                                        "label!=vantrel.preset", "--filter", c.until}));
  }
}

TEST_F(JobTest, SecretsAreMaskedInTheLog) {
  // The secret occurs twice in one line, so masking only the first occurrence would fail.
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0, "the key is hunter2-secret, twice: hunter2-secret\n"));
  auto p = FakePayload(70);
  p.Mask = {"hunter2-secret"};
  run(p);
  const std::string log = forge_.LogText(70);
  EXPECT_EQ(log.find("hunter2-secret"), std::string::npos) << log;
  EXPECT_NE(log.find("the key is [MASKED], twice: [MASKED]"), std::string::npos) << log;
}

TEST_F(JobTest, FinalReportIsRetriedUntilTheForgeTakesIt) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  // Scripted replies are used up in order: first a 503, then a broken connection, then the fake's
  // normal acceptance. That makes three reports in total.
  forge_.Script(ForgeCall::kFinish, ForgeReply::Status(503, "busy"));
  forge_.Script(ForgeCall::kFinish, ForgeReply::Fail("connection refused"));
  run(FakePayload(80));
  // The same report each time, and an ERROR line per failed attempt.
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{
                                 {"success", ""}, {"success", ""}, {"success", ""}}));
  const std::string log = forge_.ServiceLog();
  EXPECT_NE(log.find("/api/v1/runner/jobs/80/finish: 503 busy"), std::string::npos) << log;
  EXPECT_NE(log.find("connection refused"), std::string::npos) << log;
  // The spool has done its work once the report is accepted, so it must be gone after the third
  // attempt.
  EXPECT_FALSE(PathExists(spool::SpoolDirOf(tmp_.path(), 80)));
}

TEST_F(JobTest, ReportTheForgeNoLongerWantsIsNotRetried) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  // 410 is a final answer, unlike the 503 above. One attempt is enough, and the spool is removed
  // although the forge did not take the report.
  forge_.Script(ForgeCall::kFinish, ForgeReply::Status(410, "gone"));
  run(FakePayload(81));
  EXPECT_EQ(Reports(forge_).size(), 1u);
  EXPECT_FALSE(PathExists(spool::SpoolDirOf(tmp_.path(), 81)));
}

TEST_F(JobTest, ArtifactsAreUploadedAfterASuccessfulScript) {
  // The fake runs no script, so the effect creates the file that a real one would have left. It
  // has to happen during the run, because the workspace is made by the job and removed at its end.
  ProcessAnswer run_answer = ProcessAnswer::Exit(0);
  // The container writes the artifact into the mounted workspace.
  run_answer.effect = [this](const sys::Command&) {
    ASSERT_TRUE(sys::WriteFile(workspace(90) + "/out.txt", "artifact body", 0644).ok());
  };
  AnswerAsHealthyHost(procs_, std::move(run_answer));
  auto p = FakePayload(90);
  p.Job.ArtifactPaths = {"out.txt"};
  run(p);
  auto uploads = forge_.Calls(ForgeCall::kArtifacts);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].job, 90);
  // A gzip stream (RFC 1952 magic) that holds the file.
  ASSERT_GE(uploads[0].text.size(), 2u);
  EXPECT_EQ(uploads[0].text.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{{"success", ""}}));
}

TEST_F(JobTest, RefusedArtifactUploadFailsTheJob) {
  ProcessAnswer run_answer = ProcessAnswer::Exit(0);
  run_answer.effect = [this](const sys::Command&) {
    ASSERT_TRUE(sys::WriteFile(workspace(91) + "/out.txt", "x", 0644).ok());
  };
  AnswerAsHealthyHost(procs_, std::move(run_answer));
  // The script itself succeeds, so the refusal alone turns the outcome into "failed", and the
  // forge's status and text become the message.
  forge_.Script(ForgeCall::kArtifacts, ForgeReply::Status(413, "too large"));
  auto p = FakePayload(91);
  p.Job.ArtifactPaths = {"out.txt"};
  run(p);
  EXPECT_EQ(
      Reports(forge_),
      (std::vector<std::pair<std::string, std::string>>{{"failed", "artifacts upload: 413 too large"}}));
}

}  // namespace
}  // namespace vantrel::service
