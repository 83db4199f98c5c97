/*
 * A job's output, as passed on by the attached client, is compared here with what `docker logs`
 * returns, and the missing end is added to the log. A tally per stream keeps the byte count and
 * the last bytes received; the check uses both tallies to decide whether the daemon's text
 * continues what was received, and writes the rest to the sink. A fake process supplies the
 * daemon's side, and the sink's lines are collected for comparison.
 */
#include "runner/logcheck.h"

#include <gtest/gtest.h>

#include "testutil/fake_processes.h"

namespace vantrel::runner {
namespace {

using testutil::FakeProcesses;
using testutil::ProcessAnswer;

// The sink's lines without their time stamps.
struct Collected {
  // lines stands before sink because the sink's callback appends to it. The callback captures
  // this, so an object must stay where it was constructed.
  std::vector<std::string> lines;
  LogSink sink;
  explicit Collected(std::vector<std::string> secrets = {})
      : sink(
            [this](std::string_view l) {
              l.remove_suffix(1);  // the line break
              // Keeps what follows the first tab. Without a tab, find() gives npos, npos + 1 wraps
              // to 0, and the whole line is kept.
              lines.push_back(std::string(l.substr(l.find('\t') + 1)));
            },
            secrets) {}
};

// Pieces of seven bytes do not line up with line ends, so the tally must not depend on how the
// input is split. Ten bytes arrive as seven and three.
StreamTally tallied(std::string_view received) {
  StreamTally t;
  // In pieces, as a pipe hands them over.
  for (size_t i = 0; i < received.size(); i += 7) t.Add(received.substr(i, 7));
  return t;
}

// The input is three times kTail plus four bytes, so earlier bytes must be dropped while the count
// still covers all of them. Input shorter than kTail is kept whole.
TEST(StreamTallyTest, KeepsTheCountAndTheLastBytes) {
  std::string big(3 * StreamTally::kTail, 'a');
  big += "tail";
  StreamTally t = tallied(big);
  EXPECT_EQ(t.bytes(), big.size());
  EXPECT_EQ(t.tail(), big.substr(big.size() - StreamTally::kTail));
  StreamTally small = tallied("abc");
  EXPECT_EQ(small.tail(), "abc");
}

// Text is added only when the daemon's log begins with what was received. In "cut in a line" the
// five bytes "a\nhal" match, so the rest starts at "f line". In "rotated" the daemon holds two
// bytes against six received, so nothing can be compared; in "differs" it holds more, but the
// bytes before the cut do not match. Neither adds anything.
TEST(LogCheckTest, WhatTheClientLeftOutIsPassedOnAndNothingTwice) {
  struct Case {
    const char* name;
    std::string got_out, got_err;        // what the attached client passed on
    std::string daemon_out, daemon_err;  // what the daemon's log holds
    int code;                            // of `docker logs`
    LogCheck kind;
    std::vector<std::string> added;  // lines the sink gets from the check
  } cases[] = {
      {"complete", "a\nb\n", "e\n", "a\nb\n", "e\n", 0, LogCheck::complete, {}},
      {"tail of stdout lost", "a\nb\n", "e\n", "a\nb\nc\nEND\n", "e\n", 0, LogCheck::completed, {"c", "END"}},
      {"cut in a line", "a\nhal", "", "a\nhalf line\nEND\n", "", 0, LogCheck::completed, {"f line", "END"}},
      {"tail of stderr lost", "a\n", "", "a\n", "oops\n", 0, LogCheck::completed, {"oops"}},
      {"both", "", "", "o1\n", "e1\n", 0, LogCheck::completed, {"o1", "e1"}},
      {"no reading driver",
       "a\n",
       "",
       "",
       "Error response from daemon: configured logging driver does not support reading\n",
       1,
       LogCheck::unchecked,
       {}},
      {"rotated", "a\nb\nc\n", "", "c\n", "", 0, LogCheck::unchecked, {}},
      {"differs", "a\nX\n", "", "a\nb\nc\n", "", 0, LogCheck::short_, {}},
  };
  for (const auto& c : cases) {
    FakeProcesses procs;
    procs.On("docker", {"logs"}, {ProcessAnswer::Exit(c.code, c.daemon_out, c.daemon_err)});
    Collected got;
    StreamTally out = tallied(c.got_out), err = tallied(c.got_err);
    // The sink gets the client's part first, as in a real job, so that the check continues from
    // there and can finish an open line.
    got.sink.Write(c.got_out);
    got.sink.Write(c.got_err);
    std::vector<std::string> before = got.lines;
    LogCheckResult r =
        completeFromDaemonLog(base::Context::Background(), docker::Client("docker", "r", procs),
                              "vantrel-job-9", out, err, got.sink);
    // Pushes out a last line that has no line break yet; without it such text would be missing
    // from the comparison.
    got.sink.flush();
    EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.err.Message();
    std::vector<std::string> added(got.lines.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                   got.lines.end());
    // This row needs the whole list: the sink joins "hal" and "f line" into one line, so the added
    // part does not appear by itself. The row is picked by its name, which must stay the same in
    // both places.
    if (std::string(c.name) == "cut in a line") {
      // The part line the client passed on is finished by the rest.
      EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "half line", "END"})) << c.name;
    } else {
      EXPECT_EQ(added, c.added) << c.name;
    }
    EXPECT_EQ(procs.Calls("docker", {"logs", "vantrel-job-9"}).size(), 1u) << c.name;
    // A notice appears just for the two outcomes that may leave the log short; a log that was
    // completed needs none.
    EXPECT_EQ(logCheckNotice(r).empty(), c.kind == LogCheck::complete || c.kind == LogCheck::completed)
        << c.name;
  }
}

// Fetched text takes the same way through the sink as live output, so secrets in it are masked
// too. When `docker logs` fails, its standard error is the client's own message and belongs in the
// result's error, not in the job log.
TEST(LogCheckTest, FetchedOutputIsMaskedAndAClientErrorIsNeverTakenForOutput) {
  FakeProcesses procs;
  procs.On("docker", {"logs"}, {ProcessAnswer::Exit(0, "a\ntoken=s3cr3t-value-1\n", "")});
  Collected got({"s3cr3t-value-1"});
  StreamTally out = tallied("a\n"), err;
  got.sink.Write("a\n");
  LogCheckResult r = completeFromDaemonLog(base::Context::Background(), docker::Client("docker", "r", procs),
                                           "c", out, err, got.sink);
  EXPECT_EQ(r.kind, LogCheck::completed);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "token=[MASKED]"}));

  FakeProcesses failing;
  failing.On("docker", {"logs"}, {ProcessAnswer::Exit(1, "", "Error: No such container: c\n")});
  Collected none;
  // One empty tally serves for both streams, as nothing was received on either.
  StreamTally empty;
  r = completeFromDaemonLog(base::Context::Background(), docker::Client("docker", "r", failing), "c", empty,
                            empty, none.sink);
  // Makes sure that no text is still held back in the sink when the list is checked for being
  // empty.
  none.sink.flush();
  EXPECT_EQ(r.kind, LogCheck::unchecked);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(r.err.Message(), "docker logs: Error: No such container: c");
  EXPECT_EQ(logCheckNotice(r),
            "[runner: this log could not be checked against the Docker daemon's log of the job container, so "
            "its end may be missing: docker logs: Error: No such container: c]");
}

}  // namespace
}  // namespace vantrel::runner
