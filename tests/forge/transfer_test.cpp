// The job's transfers (inputs down, artifacts up) and the delivery of its
// end (DeliverEnd) through a fake forge.

#include "forge/transfer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "forge/report.h"
#include "runner/archive/archive_read.h"
#include "runner/archive/archive_write.h"
#include "spool/jobrecord.h"
#include "sys/fs.h"
#include "testutil/fake_forge.h"
#include "testutil/temp_dir.h"

namespace vantrel::forge {
namespace {

using testutil::FakeForge;
using testutil::ForgeCall;
using testutil::ForgeReply;

// Runs DownloadInputs, UploadArtifacts and DeliverEnd against a fake forge while using real files
// in a temporary directory. A test queues replies for one kind of call with Script, runs the
// function, then compares the returned result, the calls the fake recorded and what is left on
// disk. A queued reply answers one call, and a call with nothing queued succeeds, so the tests
// script only the failures or bodies they need, and must do so before the transfer starts. The
// DeliverEnd tests also need a spool filled first, because delivery reads its log lines from
// there.
config::Config fakeConfig(const std::string& dir) {
  config::Config cfg;
  cfg.url = "https://forge.test";
  cfg.token = "t";
  cfg.work_dir = dir;
  return cfg;
}

// Gathers the chunks WriteTar emits into one string, ready to serve as a reply body. The check is
// EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a function
// returning void.
std::string archiveOf(const std::string& dir, const std::vector<std::string>& paths) {
  std::string bytes;
  base::Error err = runner::archive::WriteTar(
      base::Context::Background(),
      [&bytes](std::string_view b) {
        bytes += b;
        return base::Error();
      },
      dir, paths);
  EXPECT_TRUE(err.ok()) << err.Message();
  return bytes;
}

// The error_code overload keeps a failed lookup from throwing; it yields false instead.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

class TransferTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sys::MkdirAll(ws_, 0755).ok()); }

  // Must stay the first member: ws_ and forge_ are both initialised from its path, and members are
  // built in declaration order.
  testutil::TempDir tmp_{"vantrel-transfer-"};
  const std::string ws_ = tmp_.path() + "/ws";
  FakeForge forge_{fakeConfig(tmp_.path())};
};

TEST_F(TransferTest, InputsAreUnpackedIntoTheWorkspace) {
  testutil::TempDir src("vantrel-inputs-");
  ASSERT_TRUE(sys::MkdirAll(src.path() + "/dist", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(src.path() + "/dist/app.bin", "built earlier", 0644).ok());
  forge_.Script(ForgeCall::kInputs, ForgeReply::Status(200, archiveOf(src.path(), {"dist/app.bin"})));
  ASSERT_TRUE(DownloadInputs(base::Context::Background(), forge_, 31, ws_).ok());
  auto got = sys::ReadFile(ws_ + "/dist/app.bin");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "built earlier");
  auto calls = forge_.Calls(ForgeCall::kInputs);
  // Fatal, since the next line indexes the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].job, 31);
  // The spool file beside the workspace is gone.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(tmp_.path()))) {
    EXPECT_EQ(e.path().filename().string().find(".vantrel-inputs-"), std::string::npos) << e.path();
  }
}

TEST_F(TransferTest, InputsErrorsTable) {
  struct Case {
    ForgeReply reply;
    // The wildcard is for the broken archive: that the download fails matters here, not the
    // wording of the message.
    std::string error;  // "*": any
  } cases[] = {
      {ForgeReply::Status(404), "inputs: 404"},
      {ForgeReply::Fail("connection reset"), "connection reset"},
      {ForgeReply::Status(200, "not an archive"), "*"},
  };
  for (auto& tc : cases) {
    // The cases share one forge, so each download has to use up exactly the reply queued for it; a
    // leftover would answer the next case.
    forge_.Script(ForgeCall::kInputs, tc.reply);
    base::Error err = DownloadInputs(base::Context::Background(), forge_, 32, ws_);
    ASSERT_FALSE(err.ok()) << tc.error;
    if (tc.error != "*") {
      EXPECT_EQ(err.Message(), tc.error);
    }
  }
}

TEST_F(TransferTest, ArtifactsTravelAsAnArchiveOfTheListedFiles) {
  ASSERT_TRUE(sys::WriteFile(ws_ + "/report.txt", "all green", 0644).ok());
  // Present in the workspace but left out of the list, so an upload that packed the whole
  // directory would be caught below.
  ASSERT_TRUE(sys::WriteFile(ws_ + "/other.txt", "not listed", 0644).ok());
  ASSERT_TRUE(UploadArtifacts(base::Context::Background(), forge_, 33, ws_, {"report.txt"}).ok());
  auto calls = forge_.Calls(ForgeCall::kArtifacts);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].job, 33);
  // What the forge received unpacks to exactly the listed file.
  testutil::TempDir out("vantrel-artifacts-");
  std::string bytes = calls[0].text;
  bool read = false;
  sys::Reader source = [&]() -> base::Result<std::string> {
    // An empty string marks the end of the source: the first call hands over the whole archive,
    // later calls report that nothing is left.
    if (read) return std::string();
    read = true;
    return bytes;
  };
  ASSERT_TRUE(runner::archive::ReadTar(base::Context::Background(), source, out.path()).ok());
  auto got = sys::ReadFile(out.path() + "/report.txt");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "all green");
  EXPECT_FALSE(exists(out.path() + "/other.txt"));
}

TEST_F(TransferTest, ArtifactsRefusedOrUnsentNameTheCause) {
  ASSERT_TRUE(sys::WriteFile(ws_ + "/a.txt", "a", 0644).ok());
  // The padding and line break around the body are there to be trimmed: the expected message has
  // the status, one space and the bare text.
  forge_.Script(ForgeCall::kArtifacts, ForgeReply::Status(507, "  no space left  \n"));
  EXPECT_EQ(UploadArtifacts(base::Context::Background(), forge_, 34, ws_, {"a.txt"}).Message(),
            "artifacts upload: 507 no space left");
  // No reply arrives in this case, so the message carries the cause without a status number.
  forge_.Script(ForgeCall::kArtifacts, ForgeReply::Fail("broken pipe"));
  EXPECT_EQ(UploadArtifacts(base::Context::Background(), forge_, 34, ws_, {"a.txt"}).Message(),
            "artifacts upload: broken pipe");
}

// DeliverEnd: the rest of the log, then the report; the spool goes once
// both arrived and stays, record updated, when they did not.
class DeliverEndTest : public TransferTest {
 protected:
  // Has to run before deliver, which dereferences buffer_.
  spool::LogBuffer& spoolWith(const std::string& line) {
    auto made = spool::LogBuffer::Create(dir_, spool::SpoolLimits(0), nullptr);
    EXPECT_TRUE(made.ok());
    buffer_ = std::move(*made);
    buffer_->Add(line);
    return *buffer_;
  }
  // The window is turned into an absolute deadline counted from this call. DeliverEnd gets this
  // function's own copy of the record, so a test that wants the state afterwards reads it back
  // from dir_.
  bool deliver(const base::Context& shutdown, spool::JobRecord record, base::DeadlineClock::duration window) {
    CanceledFlag canceled;
    LogStreamer streamer(forge_, record.job_id, *buffer_, canceled, {});
    return DeliverEnd(shutdown, forge_, forge_.Log(), streamer, dir_, record,
                      base::DeadlineClock::now() + window);
  }

  const std::string dir_ = tmp_.path() + "/spool/40";
  std::unique_ptr<spool::LogBuffer> buffer_;
};

TEST_F(DeliverEndTest, FailedAttemptsAreRetriedUntilBothArrive) {
  spoolWith("2026-01-01T00:00:00Z\tlast\n");
  // One failure is queued for the log and one for the report, so each second attempt meets the
  // default success: two calls of each kind.
  forge_.Script(ForgeCall::kLog, ForgeReply::Status(502));
  forge_.Script(ForgeCall::kFinish, ForgeReply::Status(500, "oops"));
  EXPECT_TRUE(
      deliver(base::Context::Background(), {40, "failed", "exit status 3", false}, std::chrono::minutes(1)));
  auto logs = forge_.Calls(ForgeCall::kLog);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].text, logs[1].text);  // the refused chunk again
  EXPECT_NE(logs[1].text.find("last"), std::string::npos);
  auto reports = forge_.Calls(ForgeCall::kFinish);
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& r : reports) {
    // The retried report must repeat the job, status and message of the first unchanged.
    EXPECT_EQ(r.job, 40);
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.message, "exit status 3");
  }
  // A refused report also leaves a trace in the service log, with the request path, the status and
  // the reply body.
  EXPECT_NE(forge_.ServiceLog().find("/api/v1/runner/jobs/40/finish: 500 oops"), std::string::npos);
  EXPECT_FALSE(exists(dir_));
}

TEST_F(DeliverEndTest, ShutdownKeepsWhatWasNotDelivered) {
  spoolWith("2026-01-01T00:00:00Z\tlast\n");
  forge_.Script(ForgeCall::kFinish, ForgeReply::Fail("connection refused"));
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  // Canceled before delivery begins, so the minute of window left must not lead to a second
  // attempt.
  stop();
  EXPECT_FALSE(deliver(shutdown, {40, "success", "", false}, std::chrono::minutes(1)));
  // One attempt each, no retry; the lines went, the report is kept.
  EXPECT_EQ(forge_.Calls(ForgeCall::kFinish).size(), 1u);
  // Read from disk, which shows that the spool directory survived and that the outcome is still
  // marked as unreported.
  auto record = spool::ReadRecord(dir_);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->status, "success");
  EXPECT_FALSE(record->reported);
}

TEST_F(DeliverEndTest, ForgetfulForgeCountsAsDelivered) {
  spoolWith("2026-01-01T00:00:00Z\tlast\n");
  // Unlike the 502 and 500 above, 404 for the log and 409 for the report are final answers: one
  // call each, no retry, and the spool is removed as after a success.
  forge_.Script(ForgeCall::kLog, ForgeReply::Status(404));
  forge_.Script(ForgeCall::kFinish, ForgeReply::Status(409, "job is over"));
  EXPECT_TRUE(deliver(base::Context::Background(), {40, "success", "", false}, std::chrono::minutes(1)));
  EXPECT_EQ(forge_.Calls(ForgeCall::kLog).size(), 1u);
  EXPECT_EQ(forge_.Calls(ForgeCall::kFinish).size(), 1u);
  EXPECT_FALSE(exists(dir_));
}

}  // namespace
}  // namespace vantrel::forge
