// The records a job keeps for a restarted runner: the adoption record's
// round trip and what it leaves out, the secrets split between variable
// names and the mask file, and the resume record that must not read when
// torn.

#include "service/adoptrecord.h"

#include <gtest/gtest.h>

#include "service/resume.h"
#include "service/service_fixture.h"
#include "sys/fs.h"

namespace vantrel::service {
namespace {

// GoogleTest builds a new fixture for each test, so no record or mask file carries over from one
// test to the next.
class AdoptRecordTest : public testing::Test {
 protected:
  testutil::TempDir tmp_{"vantrel-adoptrecord-"};
};

// Covers the ways a secret can occur: one value under two variable names, one in a single
// variable, one only in the mask, an empty mask entry, and one in a service's variables. JobID 42
// and Job.ID 4200 differ so that a mix-up of the two shows.
runner::RemotePayload payload() {
  runner::RemotePayload p = FakePayload(42);
  p.Job.ID = 4200;
  p.Env = {{"API_TOKEN", "tok-1234567890"},
           {"ALSO_TOKEN", "tok-1234567890"},
           {"DB_PASSWORD", "pw-0987654321"},
           {"CI_PROJECT_PATH", "org/repo"},
           {"CI_JOB_URL", "https://forge.test/org/repo/-/jobs/42"}};
  p.Mask = {"tok-1234567890", "only-in-the-mask", "", "pw-0987654321"};
  p.Job.ArtifactPaths = {"out/a.txt"};
  p.Job.CachePaths = {"deps/"};
  p.Job.CacheKey = "k1";
  p.Job.DoNotInterrupt = true;
  p.Job.Services.resize(2);
  p.Job.Services[0].Variables = {{"SVC_PASSWORD", "svc-secret-1"}};
  p.Script = "echo script-text\n";
  return p;
}

TEST_F(AdoptRecordTest, RoundTripsWithoutASecretAtRest) {
  runnercfg::Settings at_start = runnercfg::Defaults(1);
  at_start.CleanupWork = false;
  at_start.CacheDirectories = true;
  std::vector<std::string> rest;
  AdoptionRecord r = makeAdoptionRecord(payload(), {600, "job"}, at_start, rest);
  // Secrets are recorded by variable name, in name order. Both names holding tok-1234567890 are
  // listed, while the plain variables are not.
  EXPECT_EQ(r.mask_variables, (std::vector<std::string>{"ALSO_TOKEN", "API_TOKEN", "DB_PASSWORD"}));
  // Only a mask value that no variable holds is left over for the mask file; the empty entry is
  // dropped.
  EXPECT_EQ(rest, (std::vector<std::string>{"only-in-the-mask"}));
  r.container = runner::StartedContainer{"vantrel-job-4200", "vantrel-4200",
                                         "abcdef0123",       {"vantrel-svc-4200-0", "vantrel-svc-4200-1"},
                                         "busybox:latest",   345};
  ASSERT_TRUE(writeAdoptionRecord(tmp_.path(), r).ok());
  // Searches the raw file rather than the parsed record, so a secret in a field the reader ignores
  // would be found too.
  auto text = sys::ReadFile(tmp_.path() + "/adopt.json");
  ASSERT_TRUE(text.ok());
  for (const char* secret : {"tok-1234567890", "pw-0987654321", "only-in-the-mask", "svc-secret-1",
                             "script-text", "org/repo.git"}) {
    EXPECT_EQ(text->find(secret), std::string::npos) << secret;
  }
  auto back = readAdoptionRecord(tmp_.path());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->job_id, 42);
  EXPECT_EQ(back->record_id, 4200);
  EXPECT_EQ(back->project, "org/repo");
  EXPECT_EQ(back->url, "https://forge.test/org/repo/-/jobs/42");
  EXPECT_EQ(back->artifact_paths, r.artifact_paths);
  EXPECT_EQ(back->cache_paths, r.cache_paths);
  EXPECT_EQ(back->cache_key, "k1");
  EXPECT_EQ(back->limit.seconds, 600);
  EXPECT_EQ(back->limit.source, "job");
  // Compared with the record made above, because the start time is not an input of this test.
  EXPECT_EQ(back->started_unix_ns, r.started_unix_ns);
  EXPECT_TRUE(back->do_not_interrupt);
  EXPECT_FALSE(back->cleanup_work);
  EXPECT_TRUE(back->cache_directories);
  EXPECT_EQ(back->mask_variables, r.mask_variables);
  ASSERT_TRUE(back->container.has_value());
  EXPECT_EQ(back->container->services, r.container->services);
  EXPECT_EQ(back->container->network_id, "abcdef0123");
  EXPECT_EQ(back->container->log_start, 345u);
  // The payload the steps after the container read names the Docker
  // objects by the job record's ID.
  runner::RemotePayload p = payloadOf(*back, {"m"});
  EXPECT_EQ(p.JobID, 42);
  EXPECT_EQ(p.Job.ID, 4200);
  // Both services come back as entries, although their variables were never written.
  EXPECT_EQ(p.Job.Services.size(), 2u);
  // The mask is the caller's argument, as the record itself holds only variable names.
  EXPECT_EQ(p.Mask, (std::vector<std::string>{"m"}));
}

TEST_F(AdoptRecordTest, TheMaskFileHoldsOnlyTheRestAndGoes) {
  // A missing file reads as an empty list, not as an error, which fits the writer making no file
  // when there is nothing to keep.
  auto none = readMaskRest(tmp_.path());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(writeMaskRest(tmp_.path(), {}).ok());
  EXPECT_FALSE(PathExists(tmp_.path() + "/mask"));  // nothing to keep: no file
  ASSERT_TRUE(writeMaskRest(tmp_.path(), {"a-secret", "line\nbreak"}).ok());
  auto back = readMaskRest(tmp_.path());
  ASSERT_TRUE(back.ok());
  // A secret may contain a line break, so the file cannot simply hold one secret per line.
  EXPECT_EQ(*back, (std::vector<std::string>{"a-secret", "line\nbreak"}));
#if !defined(_WIN32)
  // Exactly owner read and write, since this file holds secrets in the clear. Masking with
  // perms::all leaves out the special bits such as sticky.
  EXPECT_EQ(std::filesystem::status(tmp_.path() + "/mask").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  removeMaskRest(tmp_.path());
  EXPECT_FALSE(PathExists(tmp_.path() + "/mask"));
  removeMaskRest(tmp_.path());  // again: nothing to do
}

TEST_F(AdoptRecordTest, ABrokenRecordDoesNotRead) {
  // In turn: an empty file, JSON cut short, valid JSON that lacks fields, and valid JSON of the
  // wrong type.
  for (const char* text : {"", "{", R"({"job_id": 1})", "[]"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(sys::WriteFileAtomic(tmp_.path() + "/adopt.json", tmp_.path() + "/t", text, 0600).ok());
    auto r = readAdoptionRecord(tmp_.path());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find("adoption record "), std::string::npos) << r.error().Message();
  }
}

TEST(ResumeRecordTest, DecodesWhatItEncodesAndNothingTornOrGarbled) {
  const runner::LogResume cases[] = {
      {0, std::nullopt},
      {1234, runner::OutputMark{1200, 77, 5}},
      {UINT64_MAX, runner::OutputMark{UINT64_MAX, UINT64_MAX, UINT64_MAX}},
  };
  for (const auto& r : cases) {
    const std::string record = encodeResume(r);
    // The size is the same for zero and for the largest values, so a rewrite in place covers the
    // old record fully and leaves no tail of it.
    ASSERT_EQ(record.size(), 128u);
    EXPECT_EQ(decodeResume(record), r);
    // Cut short, longer, or one byte changed: not a record.
    EXPECT_EQ(decodeResume(record.substr(0, 127)), std::nullopt);
    EXPECT_EQ(decodeResume(record + " "), std::nullopt);
    for (size_t i = 0; i < record.size(); ++i) {
      std::string garbled = record;
      // Picks a digit that differs from the one there, so the byte really changes at every
      // position: a '1' becomes '2', anything else becomes '1'.
      garbled[i] = garbled[i] == '1' ? '2' : '1';
      EXPECT_EQ(decodeResume(garbled), std::nullopt) << i;
    }
  }
  // A mark after the server's end is no resume point.
  std::string bad = encodeResume({10, runner::OutputMark{11, 0, 0}});
  // Encoding accepts a mark of 11 with an end of 10; it is decoding that refuses it. A mark equal
  // to the end is valid, as the UINT64_MAX case shows.
  EXPECT_EQ(decodeResume(bad), std::nullopt);
}

TEST_F(AdoptRecordTest, TheResumeFileIsRewrittenInPlace) {
  ResumeFile f(tmp_.path());
  // Opening the file for writing does not yet make a readable record; until the first Write there
  // is nothing to resume from.
  EXPECT_EQ(readResume(tmp_.path()), std::nullopt);
  f.Write({100, runner::OutputMark{90, 9, 0}});
  // The second record is lower and has no mark, so the test would fail if the file kept the
  // highest end or left the old mark behind.
  f.Write({2, std::nullopt});
  EXPECT_EQ(readResume(tmp_.path()), (runner::LogResume{2, std::nullopt}));
}

}  // namespace
}  // namespace vantrel::service
