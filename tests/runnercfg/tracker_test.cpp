/*
 * Drives a tracker of running jobs through its public calls and checks what it reports back. A job
 * enters the active list with Start and leaves it with Finish, which also feeds the recent list,
 * the failure reason and the count of system failures in a row. Open job requests are kept beside
 * the jobs, going from OpenRequest through an optional RequestAnswered to CloseRequest, and
 * SafeToUpgrade depends on both. Except in the concurrent test, each tracker gets its own clock,
 * so times and holds need no sleeping.
 */
#include "runnercfg/tracker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "sys/env.h"
#include "testutil/step_clock.h"

namespace vantrel::runnercfg {
namespace {

using FakeClock = testutil::StepClock;

// Status, Started and Finished stay unset, so whatever a test sees in them was put there by the
// tracker or by the test itself.
JobInfo job(int64_t id, std::string image = "alpine") {
  JobInfo j;
  j.ID = id;
  j.Name = "job" + std::to_string(id);
  j.Image = std::move(image);
  return j;
}

TEST(TrackerTest, StartForcesRunningAndFinishMovesToRecent) {
  Tracker t{FakeClock()};
  EXPECT_TRUE(t.SafeToUpgrade());
  // Before the first job has finished there is no list at all, which differs from an empty one:
  // JsonShapes expects null for it.
  EXPECT_FALSE(t.Recent().has_value());
  JobInfo j = job(1);
  j.Status = "queued";
  t.Start(j);
  ASSERT_EQ(t.Active().size(), 1u);
  EXPECT_EQ(t.Active()[0].Status, "running");
  EXPECT_FALSE(t.Active()[0].Started.IsZero());
  EXPECT_TRUE(t.Active()[0].Finished.IsZero());
  EXPECT_FALSE(t.SafeToUpgrade());

  t.Finish(99, "failed");  // unknown: nothing happens
  EXPECT_FALSE(t.Recent().has_value());
  t.Finish(1, "success");
  EXPECT_TRUE(t.SafeToUpgrade());
  ASSERT_TRUE(t.Recent().has_value());
  ASSERT_EQ(t.Recent()->size(), 1u);
  EXPECT_EQ((*t.Recent())[0].Status, "success");
  EXPECT_FALSE((*t.Recent())[0].Finished.IsZero());
  // The late "failed" must not add a second entry for a job that has already left the active list.
  t.Finish(1, "failed");  // already finished
  EXPECT_EQ(t.Recent()->size(), 1u);
}

TEST(TrackerTest, RecentKeepsNewestTwentyFive) {
  Tracker t{FakeClock()};
  for (int64_t id = 1; id <= 30; ++id) {
    t.Start(job(id));
    t.Finish(id, "success");
  }
  auto recent = *t.Recent();
  ASSERT_EQ(recent.size(), 25u);
  EXPECT_EQ(recent.front().ID, 30);
  // With 30 jobs finished and 25 kept, IDs 1 to 5 have dropped out, so the oldest left is 30 - 25
  // + 1 = 6.
  EXPECT_EQ(recent.back().ID, 6);
}

TEST(TrackerTest, SameIdReplacesAndActiveIsOrderedByStart) {
  Tracker t{FakeClock()};
  t.Start(job(5));
  t.Start(job(2));
  JobInfo again = job(5);
  again.Name = "second";
  // Starting ID 5 again drops its first entry and takes a new place by the new start, so the order
  // becomes 2, 5 rather than 5, 2.
  t.Start(again);
  auto active = t.Active();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].ID, 2);
  EXPECT_EQ(active[1].Name, "second");
  t.Finish(5, "canceled");
  EXPECT_EQ(t.Active().size(), 1u);
  // Only the replacement reaches the recent list; the entry it replaced was never finished and
  // leaves no trace.
  EXPECT_EQ(t.Recent()->size(), 1u);
}

TEST(TrackerTest, StaleImagesKeepsRecentAndInUse) {
  Tracker t{FakeClock()};
  int64_t id = 1;
  for (std::string image : {"a", "b", "c", "d"}) {
    t.Start(job(id, image));
    t.Finish(id++, "success");
  }
  // The two images used last, c and d, are kept; the others come newest first.
  EXPECT_EQ(t.StaleImages(2), (std::vector<std::string>{"b", "a"}));
  // An image is handed out once: the call before already took b and a off the list.
  EXPECT_TRUE(t.StaleImages(2).empty());

  Tracker busy{FakeClock()};
  id = 1;
  for (std::string image : {"a", "b", "c", "d"}) {
    busy.Start(job(id, image));
    if (image != "a") busy.Finish(id, "success");
    ++id;
  }
  // Image a is the oldest but its job still runs, so only b is stale.
  EXPECT_EQ(busy.StaleImages(2), std::vector<std::string>{"b"});
  busy.Finish(1, "success");
  // Finishing does not renew an image's place, which counts from the job's start. Otherwise a
  // would now be the newest and c the stale one.
  EXPECT_EQ(busy.StaleImages(2), std::vector<std::string>{"a"});
}

TEST(TrackerTest, JsonShapes) {
  ASSERT_TRUE(sys::SetEnv("TZ", "UTC").ok());
  // The C runtime may keep the old zone until tzset reads TZ again, so each change of TZ here is
  // followed by it.
  tzset();
  Tracker t{FakeClock()};
  EXPECT_EQ(ToJSON(std::optional(t.Active())).dump(), "[]");
  EXPECT_EQ(ToJSON(t.Recent()).dump(), "null");
  JobInfo j = job(7);
  j.Project = "g/r";
  j.Pipeline = 3;
  // Start fills in only a missing start time; this one is kept, as the JSON below shows.
  j.Started = *base::Time::ParseRFC3339("2026-03-04T05:06:07.25Z");
  t.Start(j);
  EXPECT_EQ(ToJSON(t.Active()[0]).dump(),
            R"({"id":7,"name":"job7","project":"g/r","pipeline":3,"image":"alpine","status":"running",)"
            R"("started_at":"2026-03-04T05:06:07.25Z","finished_at":"0001-01-01T00:00:00Z"})");
  // The dump above has no "url" key because the field was empty; it appears once set.
  j.URL = "http://forge/j/7";
  EXPECT_EQ(ToJSON(j)["url"], "http://forge/j/7");

#if defined(_WIN32)
  ASSERT_TRUE(sys::SetEnv("TZ", "CET-1").ok());  // the C runtime there knows no zone names
#else
  ASSERT_TRUE(sys::SetEnv("TZ", "Europe/Amsterdam").ok());
#endif
  tzset();
  // The same instant written in local time: early March is still winter time there, one hour ahead
  // of UTC, so 05:06 becomes 06:06.
  EXPECT_EQ(ToJSON(j)["started_at"], "2026-03-04T06:06:07.25+01:00");
  // TZ belongs to the whole process, so tests that run later would otherwise inherit the Amsterdam
  // zone.
  ASSERT_TRUE(sys::SetEnv("TZ", "UTC").ok());
  tzset();
}

TEST(TrackerTest, ConcurrentUseKeepsCountsExact) {
  Tracker t;
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&t, w] {
      for (int i = 0; i < 200; ++i) {
        // IDs must not collide between threads, as a repeated ID replaces the job. With i below
        // 200 the ranges stay apart: thread 3 uses 3000 to 3199.
        int64_t id = w * 1000 + i;
        t.Start(job(id, "img" + std::to_string(i % 5)));
        (void)t.Active();
        t.Finish(id, "success");
        (void)t.StaleImages(3);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(t.SafeToUpgrade());
  // All 1600 jobs have finished, so the list is full to its limit but not beyond it.
  EXPECT_EQ(t.Recent()->size(), Tracker::kRecentLimit);
}

TEST(TrackerTest, FinishKeepsWhyAFailedJobFailed) {
  struct Case {
    std::string message, reason;
  };
  // The reason comes from the prefix of the message only. The last case holds the timeout marker
  // further in, as quoted text, and gets none.
  const std::vector<Case> cases = {
      {"job_execution_timeout: the job ran out of its 10m0s", "timeout"},
      {"runner_system_failure: docker: not reachable", "system"},
      {"exit status 1", ""},
      {"", ""},
      {"clone: job_execution_timeout: quoted later", ""},
  };
  Tracker t{FakeClock()};
  int64_t id = 0;
  for (const auto& c : cases) {
    t.Start(job(++id));
    t.Finish(id, "failed", c.message);
    const JobInfo got = (*t.Recent())[0];
    EXPECT_EQ(got.Reason, c.reason) << c.message;
    const auto json = ToJSON(got);
    // A job without a reason has no "reason" key, rather than an empty string.
    EXPECT_EQ(json.contains("reason"), !c.reason.empty()) << c.message;
    if (!c.reason.empty()) {
      EXPECT_EQ(json["reason"], c.reason);
    }
  }
}

// An open job request may still bring a job: the runner is not safe to
// upgrade until it is closed, whether it brought one or not.
TEST(TrackerTest, OpenRequestKeepsUpgradeUnsafeUntilClosed) {
  Tracker t{FakeClock()};
  auto [ctx, end] = base::Context::WithCancel(base::Context::Background());
  uint64_t a = t.OpenRequest(end);
  EXPECT_FALSE(t.SafeToUpgrade());
  t.RequestAnswered(a);
  EXPECT_FALSE(t.SafeToUpgrade());
  t.CloseRequest(a);
  EXPECT_TRUE(t.SafeToUpgrade());
  t.CloseRequest(a);  // twice is harmless
  EXPECT_TRUE(t.SafeToUpgrade());
}

// A pause ends the requests still waiting and leaves alone the one whose
// job is starting; the wait is for the ended ones only.
TEST(TrackerTest, EndRequestsEndsOnlyUnansweredOnes) {
  Tracker t{FakeClock()};
  auto [waiting_ctx, end_waiting] = base::Context::WithCancel(base::Context::Background());
  auto [answered_ctx, end_answered] = base::Context::WithCancel(base::Context::Background());
  uint64_t waiting = t.OpenRequest(end_waiting);
  uint64_t answered = t.OpenRequest(end_answered);
  t.RequestAnswered(answered);
  t.EndRequests();
  EXPECT_TRUE(waiting_ctx.Done());
  EXPECT_FALSE(answered_ctx.Done());

  auto [gone, cancel_wait] = base::Context::WithCancel(base::Context::Background());
  cancel_wait();
  // A context that is already over must give false at once instead of blocking, since the waiting
  // request has not been closed yet.
  EXPECT_FALSE(t.WaitRequestsEnded(gone));  // still open, and the wait is over

  // The slot closes its ended request once its client has returned.
  std::thread slot([&t, waiting, ctx = waiting_ctx] {
    ctx.Wait();
    t.CloseRequest(waiting);
  });
  // The background context never ends, so only CloseRequest can finish this wait. If the answered
  // request counted too, the test would hang here.
  EXPECT_TRUE(t.WaitRequestsEnded(base::Context::Background()));
  slot.join();
  EXPECT_FALSE(t.SafeToUpgrade());  // the answered one's job is still starting
  t.CloseRequest(answered);
  EXPECT_TRUE(t.SafeToUpgrade());
}

// A wait that nothing would end ends with its context.
TEST(TrackerTest, WaitRequestsEndedEndsWithItsContext) {
  Tracker t{FakeClock()};
  auto [req, end] = base::Context::WithCancel(base::Context::Background());
  (void)t.OpenRequest(end);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The init capture copies the cancel function; before C++20 a lambda cannot capture a structured
  // binding by its plain name. Whether it runs before or during the wait, the result is the same.
  std::thread canceller([&, cancel = cancel] { cancel(); });
  EXPECT_FALSE(t.WaitRequestsEnded(ctx));
  canceller.join();
  // Giving up the wait does not cancel the request; that is left to EndRequests.
  EXPECT_FALSE(req.Done());
}

// Only failures of the runner's own host count, and only in a row: the
// job's own failures and successes start over, a cancel says nothing.
TEST(TrackerTest, SystemFailuresCountInARow) {
  struct End {
    const char* status;
    const char* message;
    int streak;  // after it
  } ends[] = {
      {"failed", "runner_system_failure: work dir: chmod /d/work: operation not permitted", 1},
      {"failed", "runner_system_failure: log spool: create /d/spool/2: read-only file system", 2},
      {"canceled", "", 2},
      {"failed", "container ended with an error: exit status 1", 0},
      {"failed", "runner_system_failure: docker network: boom", 1},
      {"failed", "job_execution_timeout: Job timed out after 1m", 0},
      {"failed", "runner_system_failure: a", 1},
      {"success", "", 0},
  };
  // One tracker serves every row, so each streak builds on the rows above it and their order
  // matters.
  Tracker t{FakeClock()};
  int64_t id = 0;
  for (const auto& e : ends) {
    SCOPED_TRACE(e.message);
    t.Start(job(++id));
    t.Finish(id, e.status, e.message);
    EXPECT_EQ(t.SystemFailuresInARow(), e.streak);
  }
}

// A hold names the failures, lasts its span, and is not renewed while on.
TEST(TrackerTest, HoldRequestsLastsItsSpan) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // The clock reads now by reference, so moving the variable moves the tracker's time.
  Tracker t{[&now] { return base::Time::FromSystem(now); }};
  for (int64_t id = 1; id <= 3; ++id) {
    t.Start(job(id));
    t.Finish(id, "failed", "runner_system_failure: work dir: no " + std::to_string(id));
  }
  // Failures alone hold nothing, however many; a hold starts only when HoldRequests is called.
  EXPECT_FALSE(t.RequestsHeld());
  ASSERT_TRUE(t.HoldRequests(std::chrono::minutes(5)));
  auto hold = t.RequestsHeld();
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->failures, 3);
  EXPECT_EQ(hold->why, "runner_system_failure: work dir: no 3");
  EXPECT_EQ(hold->until.ToSystem(), now + std::chrono::minutes(5));
  now += std::chrono::minutes(4);
  EXPECT_FALSE(t.HoldRequests(std::chrono::minutes(5)));  // still on: unchanged
  ASSERT_TRUE(t.RequestsHeld());
  // Four of the five minutes have passed, so one is left. A renewed hold would show five.
  EXPECT_EQ(t.RequestsHeld()->until.ToSystem(), now + std::chrono::minutes(1));
  now += std::chrono::minutes(1);
  // The end itself is outside the hold: at exactly five minutes it is over, and a new one can
  // start.
  EXPECT_FALSE(t.RequestsHeld());
  EXPECT_TRUE(t.HoldRequests(std::chrono::minutes(5)));
}

}  // namespace
}  // namespace vantrel::runnercfg
