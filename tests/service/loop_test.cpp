// The job request (poll), the worker slots and the heartbeat loop against
// a fake forge and a fake docker and git.

#include <gtest/gtest.h>

#include <thread>

#include "service/service.h"
#include "service/service_fixture.h"

namespace vantrel::service {
namespace {

using testutil::FakeForge;
using testutil::FakeProcesses;
using testutil::ForgeCall;
using testutil::ForgeReply;
using testutil::ProcessAnswer;

class LoopTest : public testing::Test {
 protected:
  testutil::TempDir tmp_{"vantrel-loop-"};
  FakeForge forge_{FakeConfig(tmp_.path())};
  FakeProcesses procs_;
  JobSet running_;
  metrics::Registry metrics_;
};

TEST_F(LoopTest, PollAnswersTable) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  struct Case {
    const char* name;
    ForgeReply reply;
    bool ran;
    std::string error;  // empty: none
  } cases[] = {
      {"no job", ForgeReply::Status(204), false, ""},
      {"refused", ForgeReply::Status(500, "boom"), false, "request: 500 boom"},
      {"transport", ForgeReply::Fail("connection refused"), false, "connection refused"},
      {"not JSON", ForgeReply::Status(200, "<html>"), false, "*"},
      {"a job", ForgeReply::Status(200, PayloadJSON(12)), true, ""},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    forge_.Script(ForgeCall::kRequest, tc.reply);
    auto [ran, err] = poll(base::Context::Background(), forge_, running_, metrics_, procs_);
    EXPECT_EQ(ran, tc.ran);
    if (tc.error.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      ASSERT_FALSE(err.ok());
      if (tc.error != "*") {
        EXPECT_EQ(err.Message(), tc.error);
      }
    }
  }
  // Only the job that came ran, and it is no longer held as running.
  auto reports = forge_.Calls(ForgeCall::kFinish);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].job, 12);
  EXPECT_EQ(reports[0].status, "success");
  EXPECT_FALSE(running_.Contains(12));
}

TEST_F(LoopTest, PayloadRefusedForItsContentIsReportedFailed) {
  std::string payload = PayloadJSON(13);
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  payload.replace(payload.find(sha), sha.size(), "abc\\u0000def");
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, payload));
  auto [ran, err] = poll(base::Context::Background(), forge_, running_, metrics_, procs_);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err.Message(), "payload: field sha holds a NUL byte");
  auto reports = forge_.Calls(ForgeCall::kFinish);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].job, 13);
  EXPECT_EQ(reports[0].status, "failed");
  EXPECT_EQ(reports[0].message, "runner_system_failure: payload: field sha holds a NUL byte");
  EXPECT_TRUE(procs_.Calls().empty());
}

TEST_F(LoopTest, SecondDeliveryOfARunningJobIsNotStarted) {
  ASSERT_TRUE(running_.Claim(14));
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(14)));
  auto [ran, err] = poll(base::Context::Background(), forge_, running_, metrics_, procs_);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err.Message(), "job 14 is running on this runner already; the second delivery is not started");
  EXPECT_TRUE(forge_.Calls(ForgeCall::kFinish).empty());
  EXPECT_TRUE(forge_.Calls(ForgeCall::kLog).empty());
  EXPECT_TRUE(procs_.Calls().empty());
  EXPECT_TRUE(running_.Contains(14));
}

// Slots beyond the concurrency stay idle; a busy slot asks for no job
// until its job is over; every job ends in its report.
TEST_F(LoopTest, SlotsRunAtMostConcurrencyJobsAtOnce) {
  auto s = forge_.Settings();
  s.Concurrency = 2;
  forge_.SetSettings(s);
  AnswerAsHealthyHost(procs_, ProcessAnswer::Held());
  for (int64_t id : {101, 102, 103})
    forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(id)));

  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::vector<std::thread> slots;
  for (int i = 0; i < 4; ++i) {
    slots.emplace_back([&, i, ctx = shutdown, stop = stop] {
      WorkerSlot(i, ctx, stop, false, forge_, running_, metrics_, procs_);
    });
  }
  ASSERT_TRUE(procs_.WaitHeld(2));
  // Both slots are busy with their job: no third request while they run.
  EXPECT_EQ(forge_.Calls(ForgeCall::kRequest).size(), 2u);
  procs_.Release();
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kFinish, 3));
  // The freed slots ask again: the third job, then a long poll each.
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kRequest, 5));
  stop();
  for (auto& t : slots) t.join();

  EXPECT_EQ(procs_.Peak(), 2);
  std::set<int64_t> reported;
  for (const auto& c : forge_.Calls(ForgeCall::kFinish)) {
    EXPECT_EQ(c.status, "success");
    reported.insert(c.job);
  }
  EXPECT_EQ(reported, (std::set<int64_t>{101, 102, 103}));
  EXPECT_EQ(forge_.Calls(ForgeCall::kRequest).size(), 5u);
}

TEST_F(LoopTest, PausedSlotAsksForNothingUntilResumed) {
  auto s = forge_.Settings();
  s.Paused = true;
  forge_.SetSettings(s);
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, running_, metrics_, procs_);
  });
  // Two looks at the settings: the slot went round its idle wait once.
  ASSERT_TRUE(forge_.WaitSettingsReads(2));
  EXPECT_TRUE(forge_.Calls(ForgeCall::kRequest).empty());
  s.Paused = false;
  forge_.SetSettings(s);
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kRequest, 1));
  stop();
  slot.join();
}

TEST_F(LoopTest, FailedPollIsLoggedAndTheBackoffEndsAtShutdown) {
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(502, "bad gateway"));
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, running_, metrics_, procs_);
  });
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kRequest, 1));
  // The failure is written before the slot waits; the wait (5 s and more)
  // ends with the shutdown, without another request.
  ASSERT_TRUE(forge_.WaitLog("poll"));
  stop();
  slot.join();
  EXPECT_EQ(forge_.Calls(ForgeCall::kRequest).size(), 1u);
  EXPECT_NE(forge_.ServiceLog().find("request: 502 bad gateway"), std::string::npos) << forge_.ServiceLog();
}

TEST_F(LoopTest, OnceStopsTheServiceAfterTheFirstJob) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(15)));
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  WorkerSlot(0, shutdown, stop, true, forge_, running_, metrics_, procs_);  // returns once stopped
  EXPECT_TRUE(shutdown.Done());
  ASSERT_EQ(forge_.Calls(ForgeCall::kFinish).size(), 1u);
  EXPECT_EQ(forge_.Calls(ForgeCall::kFinish)[0].job, 15);
}

TEST_F(LoopTest, HeartbeatLoopEndsAtShutdownWithoutAWarning) {
  forge_.Script(ForgeCall::kHeartbeat, ForgeReply::Held());
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread beats([&, ctx = shutdown] { HeartbeatLoop(ctx, forge_, metrics_); });
  stop();
  beats.join();
  EXPECT_EQ(forge_.ServiceLog().find("heartbeat"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::service
