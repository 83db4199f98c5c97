#include "runner/logcheck.h"

#include <gtest/gtest.h>

#include "testutil/fake_processes.h"

namespace vantrel::runner {
namespace {

using testutil::FakeProcesses;
using testutil::ProcessAnswer;

// The sink's lines without their time stamps.
struct collected {
  std::vector<std::string> lines;
  logSink sink;
  explicit collected(std::vector<std::string> secrets = {})
      : sink(
            [this](std::string_view l) {
              l.remove_suffix(1);  // the line break
              lines.push_back(std::string(l.substr(l.find('\t') + 1)));
            },
            secrets) {}
};

streamTally tallied(std::string_view received) {
  streamTally t;
  // In pieces, as a pipe hands them over.
  for (size_t i = 0; i < received.size(); i += 7) t.Add(received.substr(i, 7));
  return t;
}

TEST(StreamTallyTest, KeepsTheCountAndTheLastBytes) {
  std::string big(3 * streamTally::kTail, 'a');
  big += "tail";
  streamTally t = tallied(big);
  EXPECT_EQ(t.bytes(), big.size());
  EXPECT_EQ(t.tail(), big.substr(big.size() - streamTally::kTail));
  streamTally small = tallied("abc");
  EXPECT_EQ(small.tail(), "abc");
}

TEST(LogCheckTest, WhatTheClientLeftOutIsPassedOnAndNothingTwice) {
  struct Case {
    const char* name;
    std::string got_out, got_err;        // what the attached client passed on
    std::string daemon_out, daemon_err;  // what the daemon's log holds
    int code;                            // of `docker logs`
    logCheck kind;
    std::vector<std::string> added;  // lines the sink gets from the check
  } cases[] = {
      {"complete", "a\nb\n", "e\n", "a\nb\n", "e\n", 0, logCheck::complete, {}},
      {"tail of stdout lost", "a\nb\n", "e\n", "a\nb\nc\nEND\n", "e\n", 0, logCheck::completed, {"c", "END"}},
      {"cut in a line", "a\nhal", "", "a\nhalf line\nEND\n", "", 0, logCheck::completed, {"f line", "END"}},
      {"tail of stderr lost", "a\n", "", "a\n", "oops\n", 0, logCheck::completed, {"oops"}},
      {"both", "", "", "o1\n", "e1\n", 0, logCheck::completed, {"o1", "e1"}},
      {"no reading driver",
       "a\n",
       "",
       "",
       "Error response from daemon: configured logging driver does not support reading\n",
       1,
       logCheck::unchecked,
       {}},
      {"rotated", "a\nb\nc\n", "", "c\n", "", 0, logCheck::unchecked, {}},
      {"differs", "a\nX\n", "", "a\nb\nc\n", "", 0, logCheck::short_, {}},
  };
  for (const auto& c : cases) {
    FakeProcesses procs;
    procs.On("docker", {"logs"}, {ProcessAnswer::Exit(c.code, c.daemon_out, c.daemon_err)});
    collected got;
    streamTally out = tallied(c.got_out), err = tallied(c.got_err);
    got.sink.Write(c.got_out);
    got.sink.Write(c.got_err);
    std::vector<std::string> before = got.lines;
    logCheckResult r =
        completeFromDaemonLog(base::Context::Background(), docker::Client("docker", "r", procs),
                              "vantrel-job-9", out, err, got.sink);
    got.sink.flush();
    EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.err.Message();
    std::vector<std::string> added(got.lines.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                   got.lines.end());
    if (std::string(c.name) == "cut in a line") {
      // The part line the client passed on is finished by the rest.
      EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "half line", "END"})) << c.name;
    } else {
      EXPECT_EQ(added, c.added) << c.name;
    }
    EXPECT_EQ(procs.Calls("docker", {"logs", "vantrel-job-9"}).size(), 1u) << c.name;
    EXPECT_EQ(logCheckNotice(r).empty(), c.kind == logCheck::complete || c.kind == logCheck::completed)
        << c.name;
  }
}

TEST(LogCheckTest, FetchedOutputIsMaskedAndAClientErrorIsNeverTakenForOutput) {
  FakeProcesses procs;
  procs.On("docker", {"logs"}, {ProcessAnswer::Exit(0, "a\ntoken=s3cr3t-value-1\n", "")});
  collected got({"s3cr3t-value-1"});
  streamTally out = tallied("a\n"), err;
  got.sink.Write("a\n");
  logCheckResult r = completeFromDaemonLog(base::Context::Background(), docker::Client("docker", "r", procs),
                                           "c", out, err, got.sink);
  EXPECT_EQ(r.kind, logCheck::completed);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "token=[MASKED]"}));

  FakeProcesses failing;
  failing.On("docker", {"logs"}, {ProcessAnswer::Exit(1, "", "Error: No such container: c\n")});
  collected none;
  streamTally empty;
  r = completeFromDaemonLog(base::Context::Background(), docker::Client("docker", "r", failing), "c", empty,
                            empty, none.sink);
  none.sink.flush();
  EXPECT_EQ(r.kind, logCheck::unchecked);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(r.err.Message(), "docker logs: Error: No such container: c");
  EXPECT_EQ(logCheckNotice(r),
            "[runner: this log could not be checked against the Docker daemon's log of the job container, so "
            "its end may be missing: docker logs: Error: No such container: c]");
}

}  // namespace
}  // namespace vantrel::runner
