// The job request (poll), the worker slots and the heartbeat loop against
// a fake forge and a fake docker and git.

#include <gtest/gtest.h>

#include <thread>

#include "service/service.h"
#include "service/service_fixture.h"
#include "sys/fs.h"
#include "testutil/fake_clock.h"

namespace vantrel::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testutil::FakeClock;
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
  FakeShared shared_{forge_.Cfg(), procs_};
  JobSet running_;
  IdleSlots idle_;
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
    auto [ran, err] = poll(base::Context::Background(), forge_, DepsOf(forge_), running_, metrics_, shared_);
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
  auto [ran, err] = poll(base::Context::Background(), forge_, DepsOf(forge_), running_, metrics_, shared_);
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
  auto [ran, err] = poll(base::Context::Background(), forge_, DepsOf(forge_), running_, metrics_, shared_);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err.Message(), "job 14 is running on this runner already; the second delivery is not started");
  EXPECT_TRUE(forge_.Calls(ForgeCall::kFinish).empty());
  EXPECT_TRUE(forge_.Calls(ForgeCall::kLog).empty());
  EXPECT_TRUE(procs_.Calls().empty());
  EXPECT_TRUE(running_.Contains(14));
}

// A restart that keeps jobs ends the slots, a job request held open
// among them, without a failure; a job that runs is not cancelled by it.
TEST_F(LoopTest, ARestartThatKeepsJobsEndsTheSlotsButNotTheirJobs) {
  auto s = forge_.Settings();
  s.Concurrency = 2;
  forge_.SetSettings(s);
  AnswerAsHealthyHost(procs_, ProcessAnswer::Held());
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(111)));
  forge_.Script(ForgeCall::kRequest, ForgeReply::Held());
  auto [leave, leave_jobs] = base::Context::WithCancel(base::Context::Background());
  JobSet running(leave);
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::vector<std::thread> slots;
  for (int i = 0; i < 2; ++i) {
    slots.emplace_back([&, i, ctx = shutdown, stop = stop] {
      WorkerSlot(i, ctx, stop, false, forge_, DepsOf(forge_), running, idle_, metrics_, shared_);
    });
  }
  ASSERT_TRUE(procs_.WaitHeld(1));
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kRequest, 2));
  leave_jobs();
  // The idle slot ends; the busy one once its job, not cancelled, ends.
  EXPECT_EQ(procs_.Held(), 1);
  procs_.Release();
  for (auto& t : slots) t.join();
  EXPECT_EQ(Reports(forge_), (std::vector<std::pair<std::string, std::string>>{{"success", ""}}));
  EXPECT_EQ(forge_.ServiceLog().find("msg=poll"), std::string::npos) << forge_.ServiceLog();
  EXPECT_EQ(forge_.Calls(ForgeCall::kRequest).size(), 2u);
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
      WorkerSlot(i, ctx, stop, false, forge_, DepsOf(forge_), running_, idle_, metrics_, shared_);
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
  FakeClock clock;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, DepsOf(forge_), running_, idle_, metrics_, shared_, clock);
  });
  // The slot looks at the settings again after about 2 s, spread so that
  // slots do not look together.
  auto first = clock.WaitSleep(1);
  ASSERT_TRUE(first);
  EXPECT_GE(first->Length(), milliseconds(400));
  EXPECT_LE(first->Length(), milliseconds(3600));
  clock.AdvanceTo(first->until);
  auto second = clock.WaitSleep(2);
  ASSERT_TRUE(second);
  EXPECT_TRUE(forge_.Calls(ForgeCall::kRequest).empty());
  s.Paused = false;
  forge_.SetSettings(s);
  clock.AdvanceTo(second->until);
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kRequest, 1));
  stop();
  slot.join();
}

// Failed polls in a row wait longer each time, from around 5 s up to
// 30 s; a job that ran starts the backoff over.
TEST_F(LoopTest, SlotBacksOffAfterFailedPollsAndStartsOverAfterAJob) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  for (int i = 0; i < 5; ++i) forge_.Script(ForgeCall::kRequest, ForgeReply::Status(502, "bad gateway"));
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(16)));
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(502, "bad gateway"));
  FakeClock clock;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, DepsOf(forge_), running_, idle_, metrics_, shared_, clock);
  });
  // Each wait lies in [0.2, 1.8] x its base, capped at 30 s; the bases
  // double from 5 s and stop at the cap, and the job resets them.
  struct Want {
    seconds lo, hi;
  } want[] = {{seconds(1), seconds(9)},  {seconds(2), seconds(18)}, {seconds(4), seconds(30)},
              {seconds(6), seconds(30)}, {seconds(6), seconds(30)}, {seconds(1), seconds(9)}};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    auto wait = clock.WaitSleep(i + 1);
    ASSERT_TRUE(wait);
    EXPECT_GE(wait->Length(), want[i].lo);
    EXPECT_LE(wait->Length(), want[i].hi);
    clock.AdvanceTo(wait->until);
  }
  // After the last wait the slot asks again (a long poll, ended by the
  // shutdown).
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kRequest, 8));
  stop();
  slot.join();
  EXPECT_EQ(clock.Sleeps().size(), std::size(want));
  ASSERT_EQ(forge_.Calls(ForgeCall::kFinish).size(), 1u);
  EXPECT_EQ(forge_.Calls(ForgeCall::kFinish)[0].job, 16);
  EXPECT_NE(metrics_.Render({}).find("vantrel_runner_poll_errors_total 6\n"), std::string::npos)
      << metrics_.Render({});
}

TEST_F(LoopTest, FailedPollIsLoggedAndTheBackoffEndsAtShutdown) {
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(502, "bad gateway"));
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, DepsOf(forge_), running_, idle_, metrics_, shared_);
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

// A pause ends the request a slot holds open at the forge: it cannot bring
// a job after the pause was answered. The ended request is no failure:
// no WARN line, no back-off, the slot just goes idle.
TEST_F(LoopTest, PauseEndsTheOpenRequestWithoutAWarning) {
  FakeClock clock;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, DepsOf(forge_), running_, idle_, metrics_, shared_, clock);
  });
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kRequest, 1));  // a long poll that brings nothing
  EXPECT_FALSE(forge_.Jobs().SafeToUpgrade());
  auto s = forge_.Settings();
  s.Paused = true;
  forge_.SetSettings(s);
  forge_.Jobs().EndRequests();
  ASSERT_TRUE(forge_.Jobs().WaitRequestsEnded(base::Context::Background()));
  EXPECT_TRUE(forge_.Jobs().SafeToUpgrade());
  auto idle = clock.WaitSleep(1);
  ASSERT_TRUE(idle);
  EXPECT_LE(idle->Length(), milliseconds(3600));  // the idle look, not the 5 s back-off
  stop();
  slot.join();
  EXPECT_EQ(forge_.Calls(ForgeCall::kRequest).size(), 1u);
  EXPECT_EQ(forge_.ServiceLog().find("poll"), std::string::npos) << forge_.ServiceLog();
  EXPECT_NE(metrics_.Render({}).find("vantrel_runner_poll_errors_total 0\n"), std::string::npos);
}

// A pause saved between the slot's look at the settings and its request
// keeps the request from going out.
TEST_F(LoopTest, PauseSeenBeforeTheRequestSendsNone) {
  auto s = forge_.Settings();
  s.Paused = true;
  forge_.SetSettings(s);
  auto [ran, err] = poll(base::Context::Background(), forge_, DepsOf(forge_), running_, metrics_, shared_);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(forge_.Calls(ForgeCall::kRequest).empty());
  EXPECT_TRUE(forge_.Jobs().SafeToUpgrade());
}

// A job that the forge handed out before the pause ended the request runs
// to its end, and the runner says it is not safe to upgrade meanwhile.
TEST_F(LoopTest, JobThatCameBeforeThePauseRunsAndKeepsUpgradeUnsafe) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Held());
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(21)));
  FakeClock clock;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, DepsOf(forge_), running_, idle_, metrics_, shared_, clock);
  });
  ASSERT_TRUE(procs_.WaitHeld(1));
  auto s = forge_.Settings();
  s.Paused = true;
  forge_.SetSettings(s);
  forge_.Jobs().EndRequests();
  // Nothing waits to be ended: the request brought its job.
  ASSERT_TRUE(forge_.Jobs().WaitRequestsEnded(base::Context::Background()));
  EXPECT_FALSE(forge_.Jobs().SafeToUpgrade());
  procs_.Release();
  ASSERT_TRUE(forge_.WaitCalls(ForgeCall::kFinish, 1));
  EXPECT_EQ(forge_.Calls(ForgeCall::kFinish)[0].status, "success");
  ASSERT_TRUE(clock.WaitSleep(1));  // idle after the job: paused
  EXPECT_TRUE(forge_.Jobs().SafeToUpgrade());
  stop();
  slot.join();
  EXPECT_EQ(forge_.Calls(ForgeCall::kRequest).size(), 1u);
}

// Jobs that fail in a row for a reason of this host (here its work
// directory) stop the slot from taking more, which would all fail alike.
TEST_F(LoopTest, SystemFailuresInARowHoldTheRequests) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  ASSERT_TRUE(sys::WriteFile(sys::JoinPath(tmp_.path(), "work"), "not a directory\n", 0644).ok());
  for (int64_t id : {31, 32, 33, 34})
    forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(id)));
  FakeClock clock;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread slot([&, ctx = shutdown, stop = stop] {
    WorkerSlot(0, ctx, stop, false, forge_, DepsOf(forge_), running_, idle_, metrics_, shared_, clock);
  });
  auto first = clock.WaitSleep(1);  // the first wait of the slot: held after the third failure
  ASSERT_TRUE(first);
  clock.AdvanceTo(first->until);
  ASSERT_TRUE(clock.WaitSleep(2));  // still held
  stop();
  slot.join();
  EXPECT_EQ(forge_.Calls(ForgeCall::kRequest).size(), 3u);
  auto reports = Reports(forge_);
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& [status, message] : reports) {
    EXPECT_EQ(status, "failed");
    EXPECT_TRUE(message.starts_with("runner_system_failure: work dir: ")) << message;
  }
  auto hold = forge_.Jobs().RequestsHeld();
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->failures, 3);
  const std::string log = forge_.ServiceLog();
  EXPECT_NE(log.find("level=WARN msg=\"not taking jobs\" failures=3 retry_at="), std::string::npos) << log;
  EXPECT_EQ(log.find("poll"), std::string::npos) << log;
}

TEST_F(LoopTest, OnceStopsTheServiceAfterTheFirstJob) {
  AnswerAsHealthyHost(procs_, ProcessAnswer::Exit(0));
  forge_.Script(ForgeCall::kRequest, ForgeReply::Status(200, PayloadJSON(15)));
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  WorkerSlot(0, shutdown, stop, true, forge_, DepsOf(forge_), running_, idle_, metrics_,
             shared_);  // returns once stopped
  EXPECT_TRUE(shutdown.Done());
  ASSERT_EQ(forge_.Calls(ForgeCall::kFinish).size(), 1u);
  EXPECT_EQ(forge_.Calls(ForgeCall::kFinish)[0].job, 15);
}

TEST_F(LoopTest, HeartbeatLoopEndsAtShutdownWithoutAWarning) {
  forge_.Script(ForgeCall::kHeartbeat, ForgeReply::Held());
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread beats([&, ctx = shutdown] { HeartbeatLoop(ctx, forge_, DepsOf(forge_), metrics_); });
  stop();
  beats.join();
  EXPECT_EQ(forge_.ServiceLog().find("heartbeat"), std::string::npos);
}

// The heartbeat grid in simulated time: the first beat 6 to 54 s after
// the start, then one every 30 s; a failed beat is logged and counted and
// the grid goes on; a beat that comes late skips the ticks it missed.
TEST_F(LoopTest, HeartbeatsFollowTheirGrid) {
  forge_.Script(ForgeCall::kHeartbeat, ForgeReply::Fail("heartbeat: 503 unavailable"));
  FakeClock clock;
  const auto start = clock.Now();
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread beats([&, ctx = shutdown] { HeartbeatLoop(ctx, forge_, DepsOf(forge_), metrics_, clock); });

  auto first = clock.WaitSleep(1);
  ASSERT_TRUE(first);
  EXPECT_GE(first->until - start, seconds(6));
  EXPECT_LE(first->until - start, seconds(54));
  EXPECT_TRUE(forge_.Calls(ForgeCall::kHeartbeat).empty());

  clock.AdvanceTo(first->until);
  auto second = clock.WaitSleep(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->until - first->until, seconds(30));
  EXPECT_EQ(forge_.Calls(ForgeCall::kHeartbeat).size(), 1u);
  EXPECT_NE(forge_.ServiceLog().find("heartbeat: 503 unavailable"), std::string::npos) << forge_.ServiceLog();
  EXPECT_NE(metrics_.Render({}).find("vantrel_runner_heartbeat_failures_total 1\n"), std::string::npos);

  // Woken 70 s after its tick: the two ticks in between are gone, the
  // next beat keeps the grid.
  clock.AdvanceTo(second->until + seconds(70));
  auto third = clock.WaitSleep(3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->until - second->until, seconds(90));
  EXPECT_EQ(forge_.Calls(ForgeCall::kHeartbeat).size(), 2u);
  EXPECT_NE(metrics_.Render({}).find("vantrel_runner_heartbeat_failures_total 1\n"), std::string::npos);

  stop();
  beats.join();
  EXPECT_EQ(clock.Sleeps().size(), 3u);
  EXPECT_EQ(forge_.Calls(ForgeCall::kHeartbeat).size(), 2u);
}

}  // namespace
}  // namespace vantrel::service
