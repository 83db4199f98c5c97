/*
 * Checks how JSON payload text becomes a payload object and how jobs and services are written back
 * to JSON. Decoding is tried with full, sparse, mistyped, cut-off and out-of-range input, and
 * failures are mostly compared by their exact message, so the wording is part of the contract.
 * Encoding is compared as dumped text, which fixes member order as well as values. The last test
 * joins both directions by encoding a job, decoding it and encoding it again.
 */
#include "runner/remote.h"

#include <gtest/gtest.h>

namespace vantrel::runner {
namespace {

// Member names match whatever their case ("JOB_ID", "Repo_Id", "NAME"), unknown members are
// skipped, and reading stops once the first JSON value is complete, so the text after the closing
// brace does not fail the decode.
TEST(PayloadTest, DecodesFullPayloadWithMixedCase) {
  auto p = DecodePayload(R"({
    "JOB_ID": 42, "pipeline_id": 7, "Repo_Id": 3, "clone_url": "http://forge/r.git", "sha": "abc",
    "script": "echo hi\n", "env": {"CI_PROJECT_PATH": "g/r", "EMPTY": null}, "mask": ["s3cretvalue"],
    "timeout_seconds": 600, "unknown": {"x": [1, 2]},
    "job": {"id": 42, "Name": "build", "Image": "alpine", "timeout": 3600000000000, "DoNotInterrupt": true,
            "ArtifactPaths": ["out/a.txt"], "CachePaths": null, "CacheKey": "k",
            "StartedAt": "2026-01-02T03:04:05.5+01:00",
            "Services": [{"NAME": "postgres:16", "alias": "db", "command": ["-c", "x"],
                          "variables": {"POSTGRES_PASSWORD": "pw"}}]}
  } trailing garbage that is never read)");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->JobID, 42);
  EXPECT_EQ(p->PipelineID, 7);
  EXPECT_EQ(p->RepoID, 3);
  EXPECT_EQ(p->CloneURL, "http://forge/r.git");
  EXPECT_EQ(p->SHA, "abc");
  EXPECT_EQ(p->Script, "echo hi\n");
  EXPECT_EQ(p->Env.at("CI_PROJECT_PATH"), "g/r");
  // A null inside a string map keeps its key with an empty value. Were the key dropped, at() would
  // throw here.
  EXPECT_EQ(p->Env.at("EMPTY"), "");
  EXPECT_EQ(p->Mask, std::vector<std::string>{"s3cretvalue"});
  EXPECT_EQ(p->Timeout, 600);
  EXPECT_EQ(p->Job.ID, 42);
  EXPECT_EQ(p->Job.Name, "build");
  // The job's Timeout is separate from the payload's timeout_seconds, and this value is far above
  // what 32 bits hold, so the field has to stay 64 bits wide.
  EXPECT_EQ(p->Job.Timeout, 3600000000000);
  EXPECT_TRUE(p->Job.DoNotInterrupt);
  EXPECT_EQ(p->Job.ArtifactPaths, std::vector<std::string>{"out/a.txt"});
  EXPECT_TRUE(p->Job.CachePaths.empty());
  // Both the fraction and the +01:00 offset come back, so the time is not turned into UTC on the
  // way in.
  EXPECT_EQ(p->Job.StartedAt.FormatRFC3339Nano(), "2026-01-02T03:04:05.5+01:00");
  // The checks below index the first service, so a wrong size has to end the test here.
  ASSERT_EQ(p->Job.Services.size(), 1u);
  EXPECT_EQ(p->Job.Services[0].Name, "postgres:16");
  EXPECT_EQ(p->Job.Services[0].Alias, "db");
  EXPECT_EQ(p->Job.Services[0].Command, (std::vector<std::string>{"-c", "x"}));
  EXPECT_EQ(p->Job.Services[0].Variables.at("POSTGRES_PASSWORD"), "pw");
}

// A null member is treated like an absent one and leaves its default. Even "job": null succeeds
// and gives a job with a zero timeout and a zero start time.
TEST(PayloadTest, NullAndMissingMembersStayEmpty) {
  auto p = DecodePayload(R"({"job_id": 1, "mask": null, "job": null, "script": null})");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->JobID, 1);
  EXPECT_TRUE(p->Mask.empty());
  // Env does not appear in the body at all, so this line covers the missing case, while Mask above
  // covers null.
  EXPECT_TRUE(p->Env.empty());
  EXPECT_EQ(p->Job.Timeout, 0);
  EXPECT_TRUE(p->Job.StartedAt.IsZero());
  EXPECT_EQ(p->Script, "");
}

// A type mismatch names the JSON type found and the innermost field only: a bad Timeout inside
// "job" is reported as "Timeout", not "job.Timeout". A payload that is itself an array has no
// field name, which is why that message has two spaces in a row.
TEST(PayloadTest, RejectsWrongTypesAndBrokenJson) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"job_id": "42"})", "json: cannot unmarshal string into field job_id of type int64"},
      {R"({"job_id": 1.5})", "json: cannot unmarshal number into field job_id of type int64"},
      {R"({"mask": "x"})", "json: cannot unmarshal string into field mask of type list"},
      {R"({"job": {"Timeout": "1h"}})", "json: cannot unmarshal string into field Timeout of type int64"},
      {R"({"job": {"DoNotInterrupt": 1}})",
       "json: cannot unmarshal number into field DoNotInterrupt of type bool"},
      {R"([1, 2])", "json: cannot unmarshal array into field  of type RemotePayload"},
  };
  for (const auto& c : cases) {
    auto p = DecodePayload(c.body);
    ASSERT_FALSE(p.ok()) << c.body;
    EXPECT_EQ(p.error().Message(), c.error);
  }
  // These bodies fail in parsing, not in type checks: nothing at all, an object cut off, a missing
  // value, half a literal, and 1e400, which is well-formed but too large for a double.
  for (const char* broken : {"", "{", "{\"job_id\": }", "nul", "{\"timeout_seconds\": 1e400}"}) {
    auto p = DecodePayload(broken);
    ASSERT_FALSE(p.ok()) << broken;
    // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
    // rest of the wording free.
    EXPECT_EQ(p.error().Message().rfind("json: ", 0), 0u) << p.error().Message();
  }
}

// Every integer member, top level and in the job record, holds exactly
// what int64 holds: nothing wraps around (2^64-1 read as -1 once ran a job
// numbered -1) and no fraction is cut.
// Texts that become paths, arguments, variables or URLs on the host.
TEST(PayloadTest, ANulByteWhereTheHostWouldCutTheTextIsRefusedNamingTheField) {
  const struct {
    std::string members;  // of the payload, besides job_id 9
    std::string field;
  } cases[] = {
      {R"("clone_url": "http://forge/r.git\u0000x")", "clone_url"},
      {R"("sha": "abc\u0000--upload-pack=x")", "sha"},
      {R"("env": {"A": "1", "LD_PRELOAD": "x\u0000y"})", R"(env["LD_PRELOAD"])"},
      {R"("env": {"A\u0000B": "1"})", R"(env key "A\x00B")"},
      {R"("job": {"Image": "alpine\u0000"})", "job.Image"},
      {R"("job": {"ArtifactPaths": ["ok", "..\u0000/..\u0000/etc/shadow"]})", "job.ArtifactPaths[1]"},
      {R"("job": {"CachePaths": ["..\u0000/x"]})", "job.CachePaths[0]"},
      {R"("job": {"CacheKey": "k\u0000/../.."})", "job.CacheKey"},
      {R"("job": {"Services": [{"name": "db"}, {"name": "redis", "alias": "r\u0000"}]})",
       "job.Services[1].alias"},
      {R"("job": {"Services": [{"name": "db", "command": ["-c", "\u0000"]}]})", "job.Services[0].command[1]"},
      {R"("job": {"Services": [{"name": "db", "entrypoint": ["sh\u0000"]}]})",
       "job.Services[0].entrypoint[0]"},
      {R"("job": {"Services": [{"name": "db", "variables": {"P": "\u0000"}}]})",
       R"(job.Services[0].variables["P"])"},
  };
  for (const auto& c : cases) {
    auto p = DecodePayload(R"({"job_id": 9, )" + c.members + "}");
    ASSERT_FALSE(p.ok()) << c.members;
    EXPECT_EQ(p.error().Message(), "payload: field " + c.field + " holds a NUL byte");
    // The error carries the job ID, so a caller can still tell which job was refused although it
    // gets no payload.
    EXPECT_EQ(RefusedJobID(p.error()), std::optional<int64_t>(9)) << c.members;
  }
  // Where the text is the job's own data, a NUL byte is only data.
  auto p = DecodePayload(R"({"job_id": 9, "script": "printf 'a\u0000b'", "mask": ["s\u0000cretvalue"],
                             "job": {"Name": "n\u0000"}})");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // The length is given because a plain C string would end at the zero byte after 9 characters;
  // the full text has 12, counting the zero and both quotes.
  EXPECT_EQ(p->Script, std::string("printf 'a\0b'", 12));
  // A payload that does not decode at all names no job.
  auto broken = DecodePayload(R"({"job_id": 9, "sha": 5})");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(RefusedJobID(broken.error()), std::nullopt);
}

// Seven bad numbers go through twelve fields, 84 bodies in all. The first four lie just outside
// int64 or around 2^64; 1e3 and 2.0 are whole in value but are refused for being written with an
// exponent or a fraction.
TEST(PayloadTest, IntegersOutOfRangeOrNotWholeAreErrors) {
  const char* top[] = {"job_id", "pipeline_id", "repo_id", "timeout_seconds"};
  const char* job[] = {"ID",      "PipelineID", "RepoID", "Position", "ArtifactExpire",
                       "Timeout", "RetryMax",   "Attempt"};
  const char* bad[] = {"18446744073709551615",
                       "9223372036854775808",
                       "-9223372036854775809",
                       "18446744073709551616",
                       "1e3",
                       "2.0",
                       "0.5"};
  // A failed ASSERT leaves only this lambda, so the loops go on to the remaining bodies, and the
  // trace tells which body failed.
  auto check = [](const std::string& body, const std::string& field) {
    SCOPED_TRACE(body);
    auto p = DecodePayload(body);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Message(), "json: cannot unmarshal number into field " + field + " of type int64");
  };
  for (const char* number : bad) {
    for (const char* key : top) check(std::string("{\"") + key + "\": " + number + "}", key);
    for (const char* key : job) check(std::string("{\"job\": {\"") + key + "\": " + number + "}}", key);
  }
  // The ends of the range itself are fine.
  auto p = DecodePayload(R"({"job_id": 9223372036854775807, "timeout_seconds": -9223372036854775808,
                             "job": {"ID": 9223372036854775807, "Timeout": -9223372036854775808}})");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->JobID, INT64_MAX);
  EXPECT_EQ(p->Timeout, INT64_MIN);
  EXPECT_EQ(p->Job.ID, INT64_MAX);
  EXPECT_EQ(p->Job.Timeout, INT64_MIN);
}

// Comparing the whole dump fixes names, order and the form of empty values: unset lists and maps
// become null, not [] or {}, and unset times are written as the first instant of year 1. Tags is
// filled to show that a non-empty list becomes an array.
TEST(PayloadTest, EncodesJobWithEveryMemberNullListsAndZeroTimes) {
  Job j;
  j.ID = 9;
  j.Name = "test";
  j.Timeout = 60'000'000'000;
  j.Tags = {"linux"};
  std::string json = EncodeJob(j).dump();
  EXPECT_EQ(
      json,
      R"({"ID":9,"PipelineID":0,"RepoID":0,"Name":"test","Stage":"","Position":0,"Status":"","Image":"",)"
      R"("Before":"","Script":"","After":"","Needs":null,"Optional":null,"NeedsSet":false,"Variables":null,)"
      R"("ArtifactPaths":null,"ArtifactExpire":0,"AllowFailure":false,"When":"","Timeout":60000000000,)"
      R"("Tags":["linux"],"CachePaths":null,"CacheKey":"","ResourceGroup":"","RetryMax":0,"RetryWhen":null,)"
      R"("Attempt":0,"Services":null,"Environment":"","EnvironmentURL":"","Interruptible":false,)"
      R"("DoNotInterrupt":false,"Reason":"","Log":"","CommitSHA":"","Ref":"",)"
      R"("StartedAt":"0001-01-01T00:00:00Z","FinishedAt":"0001-01-01T00:00:00Z"})");
}

// Unlike a job, a service drops its empty lists and maps instead of writing null, but it keeps an
// empty alias.
TEST(PayloadTest, EncodesServiceLeavingOutEmptyMembers) {
  Service empty{"redis:7", "", {}, {}, {}};
  EXPECT_EQ(EncodeService(empty).dump(), R"({"name":"redis:7","alias":""})");
  Service full{"pg", "db", {"a", "b"}, {"/bin/sh"}, {{"K", "V"}}};
  EXPECT_EQ(
      EncodeService(full).dump(),
      R"({"name":"pg","alias":"db","command":["a","b"],"entrypoint":["/bin/sh"],"variables":{"K":"V"}})");
}

// Comparing the two dumps covers each member the encoder writes without listing them. It also
// shows that null lists and the zero FinishedAt decode to values that encode the same way again.
TEST(PayloadTest, JobSurvivesEncodeDecode) {
  Job j;
  j.ID = 5;
  j.Services = {Service{"pg", "db", {"x"}, {}, {}}};
  j.Variables = {{"A", "1"}};
  j.StartedAt = *base::Time::ParseRFC3339("2026-05-06T07:08:09.25Z");
  nlohmann::ordered_json payload = {{"job_id", 5}, {"job", EncodeJob(j)}};
  auto p = DecodePayload(payload.dump());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(EncodeJob(p->Job).dump(), EncodeJob(j).dump());
}

}  // namespace
}  // namespace vantrel::runner
