// Recovery at start (RecoverJobs) against a fake forge: what a stopped
// runner left in its spool reaches the forge, and what cannot be
// delivered stays for the next start.

#include "service/recovery.h"

#include <gtest/gtest.h>

#include "service/service_fixture.h"
#include "spool/jobrecord.h"
#include "sys/fs.h"

namespace vantrel::service {
namespace {

using testutil::FakeForge;
using testutil::ForgeCall;
using testutil::ForgeReply;

// Builds spools by hand in a temporary directory, runs RecoverJobs over them, and checks both what
// reached the fake forge and what is left on disk. A test calls leave() for its jobs, may then
// script a failing reply, claim a job or cancel a context, and calls recover(). The helpers and
// tests share the fixture's directory, forge, running set and metrics, so spools must be left
// before recover() lists them.
class RecoveryTest : public testing::Test {
 protected:
  // A spool as a runner stopped mid-job leaves it: lines not yet sent and,
  // when `record` is given, its record.
  std::string leave(int64_t id, const std::string& lines, const spool::JobRecord* record) {
    std::string dir = spool::SpoolDirOf(tmp_.path(), id);
    // The buffer is a local, so recovery gets nothing from here but the directory on disk, as
    // after a process that stopped.
    auto buffer = spool::LogBuffer::Create(dir, spool::SpoolLimits(0), &metrics_);
    EXPECT_TRUE(buffer.ok());
    if (buffer) (*buffer)->Add(lines);
    // A null record means the job's end was never written down; recovery then has to supply the
    // status itself.
    if (record != nullptr) {
      EXPECT_TRUE(spool::WriteRecord(dir, *record).ok());
    }
    return dir;
  }
  // Default arguments are evaluated at each call, so the one-minute deadline starts when recovery
  // does, not when the fixture is built.
  void recover(const base::Context& shutdown = base::Context::Background(),
               base::DeadlineClock::time_point deadline = base::DeadlineClock::now() +
                                                          std::chrono::minutes(1)) {
    RecoverJobs(shutdown, forge_, DepsOf(forge_), running_, spool::SpoolDirs(tmp_.path()), deadline,
                metrics_);
  }

  // Declared before forge_, whose initializer reads tmp_.path(), and therefore destroyed after it.
  testutil::TempDir tmp_{"vantrel-recover-"};
  FakeForge forge_{FakeConfig(tmp_.path())};
  JobSet running_;
  metrics::Registry metrics_;
};

TEST_F(RecoveryTest, LeftLinesAndTheRecordedOrStoppedStatusReachTheForge) {
  // The trailing false says the forge has not been told of this end yet, so recovery still owes
  // the report.
  spool::JobRecord done{5, "success", "", false};
  leave(5, "2026-01-01T00:00:00Z\tlast line of five\n", &done);
  leave(6, "2026-01-01T00:00:00Z\tline of six\n", nullptr);  // cut off before its end
  recover();
  EXPECT_NE(forge_.LogText(5).find("last line of five"), std::string::npos);
  EXPECT_NE(forge_.LogText(6).find("line of six"), std::string::npos);
  // Keyed by job id, so the check does not depend on the order in which jobs 5 and 6 are
  // recovered.
  std::map<int64_t, std::pair<std::string, std::string>> reports;
  for (const auto& c : forge_.Calls(ForgeCall::kFinish)) reports[c.job] = {c.status, c.message};
  EXPECT_EQ(reports, (std::map<int64_t, std::pair<std::string, std::string>>{
                         {5, {"success", ""}}, {6, {"failed", kStoppedMessage}}}));
  EXPECT_TRUE(spool::SpoolDirs(tmp_.path()).empty());
}

TEST_F(RecoveryTest, ReportedJobSendsOnlyItsLines) {
  // Here the flag is true: the forge already has the status, and a second finish call would repeat
  // it.
  spool::JobRecord reported{7, "failed", "exit status 2", true};
  leave(7, "2026-01-01T00:00:00Z\ttail\n", &reported);
  recover();
  EXPECT_TRUE(forge_.Calls(ForgeCall::kFinish).empty());
  EXPECT_NE(forge_.LogText(7).find("tail"), std::string::npos);
}

TEST_F(RecoveryTest, UndeliveredEndStaysWithItsRecordForTheNextStart) {
  leave(8, "2026-01-01T00:00:00Z\tline\n", nullptr);
  forge_.Script(ForgeCall::kFinish, ForgeReply::Fail("connection refused"));
  // The deadline is already past: one attempt, then the job is kept.
  recover(base::Context::Background(), base::DeadlineClock::now());
  // leave() wrote no record for job 8, so this one comes from recovery, which keeps the status it
  // could not deliver.
  auto record = spool::ReadRecord(spool::SpoolDirOf(tmp_.path(), 8));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->message, kStoppedMessage);
  EXPECT_FALSE(record->reported);
  EXPECT_NE(forge_.LogText(8).find("line"), std::string::npos);
  // The next start delivers the kept report and then lets the spool go.
  FakeForge next(FakeConfig(tmp_.path()));
  // Called directly because recover() is tied to forge_, where the finish failure was scripted; a
  // fresh forge plays the next start.
  RecoverJobs(base::Context::Background(), next, DepsOf(next), running_, spool::SpoolDirs(tmp_.path()),
              base::DeadlineClock::now() + std::chrono::minutes(1), metrics_);
  ASSERT_EQ(next.Calls(ForgeCall::kFinish).size(), 1u);
  EXPECT_EQ(next.Calls(ForgeCall::kFinish)[0].status, "failed");
  EXPECT_EQ(next.Calls(ForgeCall::kFinish)[0].message, kStoppedMessage);
  EXPECT_FALSE(PathExists(spool::SpoolDirOf(tmp_.path(), 8)));
}

TEST_F(RecoveryTest, RunningJobsAreSkippedAndForeignDirectoriesRemoved) {
  leave(9, "2026-01-01T00:00:00Z\tline\n", nullptr);
  const std::string stray = spool::SpoolRoot(tmp_.path()) + "/not-a-job";
  ASSERT_TRUE(sys::MkdirAll(stray, 0700).ok());
  // Claimed before recovery runs: membership in the running set is what marks job 9 as belonging
  // to someone else.
  ASSERT_TRUE(running_.Claim(9));
  recover();
  // Calls() without a kind covers log lines as well as reports.
  EXPECT_TRUE(forge_.Calls().empty());
  EXPECT_TRUE(PathExists(spool::SpoolDirOf(tmp_.path(), 9)));
  EXPECT_FALSE(PathExists(stray));
  // Recovery must not release a claim it did not make.
  EXPECT_TRUE(running_.Contains(9));
}

TEST_F(RecoveryTest, ShutdownStopsBeforeTheNextJob) {
  leave(10, "2026-01-01T00:00:00Z\tline\n", nullptr);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancelled before recovery starts, so even the first job is left untouched with its spool.
  cancel();
  recover(ctx);
  EXPECT_TRUE(forge_.Calls().empty());
  EXPECT_TRUE(PathExists(spool::SpoolDirOf(tmp_.path(), 10)));
}

}  // namespace
}  // namespace vantrel::service
