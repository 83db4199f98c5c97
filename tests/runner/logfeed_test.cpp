// The job log's feed and output marks: a restarted runner that reads the
// container's output again from the daemon's log, from the resume point
// the acknowledged log left, makes exactly the rest of the log, wherever
// the server's part ended.

#include "runner/logfeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runner/logsink.h"
#include "runner/outputmarks.h"

namespace vantrel::runner {
namespace {

using namespace std::chrono_literals;

struct Piece {
  StreamKind stream;
  std::string bytes;
};

// A sink whose clock stands still, so that a line reads the same whenever
// it is made.
std::unique_ptr<LogSink> stillSink(LogFeed& feed, size_t max_line) {
  SinkClock clock;
  clock.wall = [] { return std::chrono::system_clock::time_point{} + 24h * 20000; };
  clock.mono = [] { return std::chrono::steady_clock::time_point{} + 1h; };
  return std::make_unique<LogSink>([&feed](std::string_view line) { feed.line(line); },
                                   std::vector<std::string>{"s3cr3t-value"}, clock, max_line);
}

// The log of a job whose container wrote `pieces`, as its runner made it,
// with the marks it set and the bytes before the container's output.
struct FirstRun {
  std::string log;
  uint64_t log_start = 0;
  std::unique_ptr<OutputMarks> marks = std::make_unique<OutputMarks>();
};

FirstRun runFirst(const std::vector<Piece>& pieces, size_t max_line) {
  FirstRun r;
  LogFeed feed([&r](std::string_view line) { r.log += line; }, r.marks.get());
  auto sink = stillSink(feed, max_line);
  sink->emit("section_start:prepare:Preparing the docker executor");
  sink->closeSection();
  r.log_start = r.marks->logged();
  feed.start();
  for (const auto& p : pieces) feed.container(*sink, p.stream, p.bytes);
  sink->flush();
  return r;
}

// What a restarted runner adds to the log after `resume`, reading the
// daemon's log of each stream from its first byte (in the order the
// pieces came), as Runner::Adopt does; the lines before the container's
// output that the server lacks come from the spool, as the service's
// adoption takes them.
std::string rest(const FirstRun& first, const LogResume& resume, const std::vector<Piece>& pieces,
                 size_t max_line) {
  std::string out;
  if (!resume.mark && first.log_start > resume.acked)
    out = first.log.substr(resume.acked, first.log_start - resume.acked);
  OutputMarks marks(resume.acked, resume.mark ? resume.mark->log : resume.acked + out.size(), resume.mark);
  LogFeed feed([&out](std::string_view line) { out += line; }, &marks);
  auto sink = stillSink(feed, max_line);
  const OutputMark from = resume.mark.value_or(OutputMark{first.log_start, 0, 0});
  if (resume.acked > from.log) feed.skip(resume.acked - from.log);
  feed.start(from.out, from.err);
  for (const auto& p : pieces) feed.container(*sink, p.stream, p.bytes);
  sink->flush();
  return out;
}

// Every place a line of `log` ends.
std::vector<uint64_t> lineEnds(const std::string& log) {
  std::vector<uint64_t> ends = {0};
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\n') ends.push_back(i + 1);
  }
  return ends;
}

TEST(LogFeedTest, TheRestReadAgainCompletesTheLogWhereverTheServersPartEnds) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"lines of one stream, in pieces that cut lines",
       {{StreamKind::out, "line 1\nline 2\nli"},
        {StreamKind::out, "ne 3\n"},
        {StreamKind::out, "line 4\nline 5\n"}}},
      {"a line longer than the sink keeps, cut by it",
       {{StreamKind::out, "short\n"},
        {StreamKind::out, std::string(100, 'x') + "\n"},
        {StreamKind::out, "after\n"}}},
      {"whole lines of both streams",
       {{StreamKind::out, "out 1\n"},
        {StreamKind::err, "err 1\nerr 2\n"},
        {StreamKind::out, "out 2\n"},
        {StreamKind::err, "err 3\n"}}},
      {"a line begun on one stream and ended by the other",
       {{StreamKind::out, "begun "}, {StreamKind::err, "ended\n"}, {StreamKind::out, "next\n"}}},
      {"a secret that comes in two pieces",
       {{StreamKind::out, "token s3cr"}, {StreamKind::out, "3t-value here\n"}, {StreamKind::out, "end\n"}}},
      {"an end without a line break", {{StreamKind::out, "one\ntwo"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const size_t max_line = 32;
    const FirstRun first = runFirst(tc.pieces, max_line);
    ASSERT_EQ(first.log.find("s3cr3t-value"), std::string::npos);
    for (uint64_t acked : lineEnds(first.log)) {
      SCOPED_TRACE(acked);
      // The marks as the first run left them once the server had `acked`
      // bytes; a fresh copy for each point.
      FirstRun again = runFirst(tc.pieces, max_line);
      again.marks->Acked(acked);
      const LogResume resume = again.marks->resume();
      if (acked >= first.log_start) {
        ASSERT_TRUE(resume.mark.has_value());
      }
      EXPECT_EQ(first.log.substr(0, acked) + rest(first, resume, tc.pieces, max_line), first.log);
    }
  }
}

TEST(LogFeedTest, MarksComeOnlyAtLineBreaksWithEveryStreamCounted) {
  OutputMarks marks;
  std::vector<std::string> lines;
  LogFeed feed([&lines](std::string_view line) { lines.emplace_back(line); }, &marks);
  auto sink = stillSink(feed, LogSink::kMaxLine);
  const uint64_t start = marks.logged();
  feed.start();
  feed.container(*sink, StreamKind::out, "ab");                        // held back by the sink: no mark
  EXPECT_EQ(marks.resume(), (LogResume{0, OutputMark{start, 0, 0}}));  // the container's start
  feed.container(*sink, StreamKind::err, "cd\nef");
  ASSERT_EQ(lines.size(), 1u);
  marks.Acked(lines[0].size());
  EXPECT_EQ(marks.resume(), (LogResume{lines[0].size(), OutputMark{start + lines[0].size(), 2, 3}}));
}

TEST(LogFeedTest, ASkipDropsTheServersLinesAndCountsThem) {
  OutputMarks marks(100, 60);
  std::vector<std::string> passed;
  LogFeed feed([&passed](std::string_view line) { passed.emplace_back(line); }, &marks);
  feed.skip(40);
  feed.line(std::string(30, 'a'));  // dropped: 10 left
  feed.line(std::string(25, 'b'));  // longer than what is left: passes, the log counts on from 100 + 25
  feed.line(std::string(5, 'c'));
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[0], std::string(25, 'b'));
  EXPECT_EQ(marks.logged(), 100u + 25 + 5);
}

TEST(OutputMarksTest, KeepsTheMarksBetweenTheServersEndAndTheLogsEndWithinItsBound) {
  OutputMarks marks;
  std::vector<LogResume> saved;
  marks.OnSaved([&saved](const LogResume& r) { saved.push_back(r); });
  for (uint64_t i = 1; i <= 3 * OutputMarks::kMaxMarks; ++i) {
    marks.Logged(10);
    marks.Mark(i, 0);
  }
  // Thinned, but the first and the last stay: the server's end at the
  // first mark and at the log's end resume exactly.
  marks.Acked(10);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (LogResume{10, OutputMark{10, 1, 0}}));
  marks.Acked(3 * OutputMarks::kMaxMarks * 10 - 10);
  EXPECT_EQ(marks.resume(),
            (LogResume{3 * OutputMarks::kMaxMarks * 10,
                       OutputMark{3 * OutputMarks::kMaxMarks * 10, 3 * OutputMarks::kMaxMarks, 0}}));
  // In between, a mark at or before the server's end: never after it.
  OutputMarks other;
  for (uint64_t i = 1; i <= 3 * OutputMarks::kMaxMarks; ++i) {
    other.Logged(10);
    other.Mark(i, 0);
  }
  other.Acked(12345);
  const LogResume r = other.resume();
  ASSERT_TRUE(r.mark.has_value());
  EXPECT_LE(r.mark->log, 12345u);
  EXPECT_EQ(r.mark->out * 10, r.mark->log);  // a mark as it was set
  EXPECT_GT(r.mark->log, 12345u - 10 * 32);  // and one of the last few before it (four thinnings: every 16th)
}

}  // namespace
}  // namespace vantrel::runner
