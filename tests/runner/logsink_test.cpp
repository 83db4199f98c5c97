/*
 * Drives a LogSink through Write, emit, flush and closeSection and compares the lines its callback
 * receives with those wanted. The fixture owns a clock that moves only when a test moves it and a
 * list that collects the callback's lines, and it hands both to the sinks it makes. A test that
 * needs secrets or a shorter line limit replaces the sink; the clock and the collected lines carry
 * on, so loops over cases clear the list themselves. Most comparisons leave out the time stamp,
 * while the tests about stamps look at the collected lines directly.
 */
#include "runner/logsink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::runner {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Only the length of this stamp is used, 20 characters, to step over the stamp of a line; it reads
// as the wall clock's start in FakeTime.
constexpr std::string_view kStamp = "2025-03-01T08:09:10Z";

// Time for the sink under test's control: both clocks move together unless
// a test moves one alone.
struct FakeTime {
  std::chrono::system_clock::time_point wall =
      std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 8h + 9min + 10s;
  // The starting point is arbitrary, since the tests look only at the time that passes between two
  // calls.
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point{} + 1000h;

  // The casts are needed because a clock's own duration may be coarser than nanoseconds, and
  // chrono does not convert to a coarser unit implicitly.
  void advance(std::chrono::nanoseconds d) {
    wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    mono += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
};

class LogSinkTest : public testing::Test {
 protected:
  void SetUp() override { sink_ = make({}); }

  // The callbacks hold the fixture itself, so moving time_ after the sink is made still changes
  // the time it sees.
  std::unique_ptr<LogSink> make(const Strings& secrets, size_t max_line = LogSink::kMaxLine) {
    SinkClock clock;
    clock.wall = [this] { return time_.wall; };
    clock.mono = [this] { return time_.mono; };
    // The view is copied into a string at once, so raw_ does not depend on the sink's buffer after
    // the call.
    return std::make_unique<LogSink>([this](std::string_view line) { raw_.emplace_back(line); }, secrets,
                                     clock, max_line);
  }

  // The lines handed on, with their shape checked and their time stamp
  // removed.
  Strings lines() const {
    Strings out;
    for (const std::string& r : raw_) {
      static const std::regex kShape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t[^\n]*\n$)");
      EXPECT_TRUE(std::regex_search(r, kShape)) << r;
      // A failed EXPECT does not stop the function, so a line too short to hold a stamp can get
      // here, and substr would throw on it. For a stamp, a tab, "hello" and a line break, 27
      // characters, it takes 5 from position 21.
      if (r.size() > kStamp.size()) out.push_back(r.substr(kStamp.size() + 1, r.size() - kStamp.size() - 2));
    }
    return out;
  }

  FakeTime time_;
  Strings raw_;
  // Declared last so that it is destroyed first, while the clock and the list its callbacks refer
  // to still exist.
  std::unique_ptr<LogSink> sink_;
};

struct CutCase {
  const char* name;
  Strings writes;
  Strings want;
};

// gtest finds this by the argument's type and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class LogSinkCutTest : public LogSinkTest, public testing::WithParamInterface<CutCase> {};

TEST_P(LogSinkCutTest, CutsLines) {
  // Write reports the whole piece as taken even when no line comes out yet, as for "abc" without a
  // break.
  for (const std::string& w : GetParam().writes) EXPECT_EQ(sink_->Write(w), w.size());
  EXPECT_EQ(lines(), GetParam().want);
}

// The last argument names each test after its case, so the names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogSinkCutTest,
    testing::Values(CutCase{"JoinsPieces", {"abc", "def\n"}, {"abcdef"}},
                    CutCase{"DropsCarriageReturnsAtEnd", {"a\r\r\n"}, {"a"}},
                    CutCase{"KeepsInnerCarriageReturn", {"a\rb\n"}, {"a\rb"}},
                    CutCase{"LoneLineBreak", {"\n"}, {""}},
                    CutCase{"SeveralLinesInOneWrite", {"one\ntwo\nthr", "ee\n"}, {"one", "two", "three"}},
                    CutCase{"EmptyLinesKept", {"x\n\n"}, {"x", ""}},
                    CutCase{"UnterminatedHeldBack", {"no break yet"}, {}}, CutCase{"EmptyWrite", {""}, {}}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST_F(LogSinkTest, FinishedLineFormat) {
  time_.advance(999ms);  // fractions of a second are dropped
  sink_->Write("hello\n");
  EXPECT_EQ(raw_, Strings{"2025-03-01T08:09:10Z\thello\n"});
  // The wall clock now stands at 13.999 seconds, so the stamp reads 13: the fraction is cut off,
  // not rounded.
  time_.advance(3s);
  sink_->emit("later");
  EXPECT_EQ(raw_.back(), "2025-03-01T08:09:13Z\tlater\n");
}

TEST_F(LogSinkTest, Flush) {
  struct Case {
    std::string partial;
    Strings want;
  };
  // A rest of nothing but white space is dropped by flush. With other text it is kept as it is,
  // even its carriage return, which a line ended by a break would lose.
  const std::vector<Case> cases = {
      {"", {}}, {"   ", {}}, {" \t\r", {}}, {"x\r", {"x\r"}}, {"  y  ", {"  y  "}},
  };
  for (const Case& c : cases) {
    raw_.clear();
    sink_->Write(c.partial);
    sink_->flush();
    EXPECT_EQ(lines(), c.want) << testing::PrintToString(c.partial);
    // The partial line is gone either way.
    sink_->Write("z\n");
    EXPECT_EQ(lines().back(), "z") << testing::PrintToString(c.partial);
  }
}

TEST_F(LogSinkTest, MasksSecrets) {
  // The seven-character secret stays readable while the eight-character one is masked. A secret of
  // two lines is masked line by line, as the output never holds both in one line.
  sink_ = make({"abcdefgh", "1234567", "first-line-value\nsecond-line-value"});
  sink_->Write("pw=abcd");
  sink_->Write("efgh short=1234567\n");
  sink_->Write("first-line-value\nsecond-line-value\n");
  sink_->emit("emitted abcdefgh");
  sink_->Write("abcdefgh");
  sink_->flush();
  EXPECT_EQ(lines(),
            (Strings{"pw=[MASKED] short=1234567", "[MASKED]", "[MASKED]", "emitted [MASKED]", "[MASKED]"}));
}

// However the output is cut into pieces, each line comes out as masking
// that whole line gives, with a few secrets or thousands.
TEST_F(LogSinkTest, MasksLinesWrittenInAnyPieces) {
  for (size_t count : {size_t{3}, size_t{2000}}) {
    Strings secrets;
    // A fixed seed gives the same secrets, lines and cuts on each run, so a failure can be
    // repeated.
    uint64_t seed = 99;
    auto next = [&seed](size_t n) {
      // Unsigned arithmetic wraps by definition; the upper bits are taken because the low ones of
      // such a generator repeat quickly.
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<size_t>((seed >> 33) % n);
    };
    for (size_t i = 0; i < count; ++i) {
      std::string v;
      // Lengths run from 8 to 37, so no secret is shorter than the eight characters seen masked
      // above.
      for (size_t k = 0, len = 8 + next(30); k < len; ++k) v += static_cast<char>('a' + next(26));
      secrets.push_back(v);
    }
    Strings want;
    std::string output;
    for (int line = 0; line < 300; ++line) {
      std::string text = "line " + std::to_string(line) + " ";
      // Up to three secrets follow the line's number, at times with no space between them, so that
      // one may start right where another ends.
      for (size_t k = next(4); k > 0; --k) text += secrets[next(count)] + (next(2) ? " " : "");
      want.push_back(ci::Mask(text, secrets));
      output += text + "\n";
    }
    raw_.clear();
    sink_ = make(secrets);
    for (size_t at = 0; at < output.size();) {
      // Pieces of 1 to 200 bytes may end inside a secret or span several lines; substr shortens
      // the last one to what is left.
      const size_t piece = 1 + next(200);
      sink_->Write(std::string_view(output).substr(at, piece));
      at += piece;
    }
    EXPECT_EQ(lines(), want) << count << " secrets";
  }
}

struct SectionCase {
  const char* name;
  std::chrono::milliseconds open_for;
  std::string want_end;
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class LogSinkSectionTest : public LogSinkTest, public testing::WithParamInterface<SectionCase> {};

TEST_P(LogSinkSectionTest, DurationOfWrittenSection) {
  sink_->Write("section_start:build:Building\n");
  time_.advance(GetParam().open_for);
  sink_->Write("section_end:build:done\n");
  EXPECT_EQ(lines(), (Strings{"section_start:build:Building", GetParam().want_end}));
}

// The duration is minutes and seconds with no hours: 3725 s is 62 times 60 plus 5, so 62:05. Part
// of a second is dropped, so 59999 ms gives 00:59.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogSinkSectionTest,
    testing::Values(SectionCase{"Zero", 0ms, "section_end:build:done\t00:00"},
                    SectionCase{"FractionsDropped", 59999ms, "section_end:build:done\t00:59"},
                    SectionCase{"MinuteAndSeconds", 75s, "section_end:build:done\t01:15"},
                    SectionCase{"MinutesBeyondTwoDigits", 3725s, "section_end:build:done\t62:05"},
                    SectionCase{"ManyMinutes", 6000s + 1s, "section_end:build:done\t100:01"}),
    [](const testing::TestParamInfo<SectionCase>& info) { return info.param.name; });

// An end line gets a duration only while a section is open; otherwise it passes unchanged.
TEST_F(LogSinkTest, SectionEndWithoutOpenSection) {
  sink_->Write("section_end:x:done\n");
  sink_->Write("section_start:a:A\n");
  sink_->Write("section_end:a:done\n");
  sink_->Write("section_end:a:done\n");  // already closed
  EXPECT_EQ(lines(), (Strings{"section_end:x:done", "section_start:a:A", "section_end:a:done\t00:00",
                              "section_end:a:done"}));
}

TEST_F(LogSinkTest, NewSectionReplacesOpenOne) {
  sink_->emit("section_start:a:A");
  time_.advance(10s);
  sink_->emit("section_start:b:B");
  time_.advance(5s);
  // No end line is made for the replaced section, and the duration counts from the second start: 5
  // s, not 15.
  sink_->closeSection();
  EXPECT_EQ(lines(), (Strings{"section_start:a:A", "section_start:b:B", "section_end:b:done\t00:05"}));
}

TEST_F(LogSinkTest, DurationFollowsTheMonotonicClock) {
  sink_->emit("section_start:a:A");
  time_.wall -= 1h;  // the system clock is set back
  time_.mono += 7s;
  sink_->emit("section_end:a:done");
  EXPECT_EQ(raw_.back(), "2025-03-01T07:09:10Z\tsection_end:a:done\t00:07\n");
}

TEST_F(LogSinkTest, CloseSection) {
  struct Case {
    const char* name;
    Strings secrets;
    std::string start;  // empty: no section opened
    Strings want;
  };
  // The closing line takes its name from the text between the first two colons, or "prepare" when
  // that is empty, and the name is masked there too.
  const std::vector<Case> cases = {
      {"Prepare",
       {},
       "section_start:prepare:Preparing the docker executor",
       {"section_start:prepare:Preparing the docker executor", "section_end:prepare:done\t00:03"}},
      {"NameWithoutTitle", {}, "section_start:step", {"section_start:step", "section_end:step:done\t00:03"}},
      {"EmptyNameIsPrepare",
       {},
       "section_start::Title",
       {"section_start::Title", "section_end:prepare:done\t00:03"}},
      {"NameMasked",
       {"secretname"},
       "section_start:secretname:T",
       {"section_start:[MASKED]:T", "section_end:[MASKED]:done\t00:03"}},
      {"NoneOpen", {}, "", {}},
  };
  for (const Case& c : cases) {
    raw_.clear();
    sink_ = make(c.secrets);
    if (!c.start.empty()) sink_->emit(c.start);
    time_.advance(3s);
    sink_->closeSection();
    sink_->closeSection();  // nothing left to close
    EXPECT_EQ(lines(), c.want) << c.name;
  }
}

TEST_F(LogSinkTest, OverlongLinesAreCut) {
  sink_ = make({}, 16);
  sink_->Write(std::string(40, 'x'));
  sink_->Write("\n");
  EXPECT_EQ(lines(), (Strings{std::string(16, 'x'), std::string(16, 'x'), std::string(8, 'x')}));
}

TEST_F(LogSinkTest, LineOfExactlyTheLimitIsNotCut) {
  sink_ = make({}, 16);
  sink_->Write(std::string(16, 'x') + "\n");
  EXPECT_EQ(lines(), Strings{std::string(16, 'x')});
}

TEST_F(LogSinkTest, CutKeepsUtf8CharactersWhole) {
  sink_ = make({}, 16);
  // The two-byte character fills bytes 15 and 16 counted from zero, so a cut after 16 bytes would
  // split it. The cut moves back to 15, the next line takes it with 14 b's, and four are left.
  sink_->Write(std::string(15, 'a') + "\xc3\xa9" + "bbbbbbbbbbbbbbbbbb\n");
  EXPECT_EQ(lines(), (Strings{std::string(15, 'a'), "\xc3\xa9" + std::string(14, 'b'), "bbbb"}));
}

// The cut after 16 bytes falls behind "topsec", and neither half alone would match the secret.
// Each side shows the mask instead, and the second line may come out longer than the limit.
TEST_F(LogSinkTest, SecretAcrossCutIsMaskedOnBothSides) {
  sink_ = make({"topsecretvalue"}, 16);
  sink_->Write(std::string(10, 'x') + "topsec");
  sink_->Write("retvalue" + std::string(20, 'y') + "\n");
  EXPECT_EQ(lines(), (Strings{"xxxxxxxxxx[MASKED]", "[MASKED]" + std::string(20, 'y')}));
}

TEST_F(LogSinkTest, SecretAcrossCutMaskedWhenFlushed) {
  sink_ = make({"topsecretvalue"}, 16);
  sink_->Write(std::string(10, 'x') + "topsecretvalue" + "yyyyyyy");
  sink_->flush();
  EXPECT_EQ(lines(), (Strings{"xxxxxxxxxx[MASKED]", "[MASKED]yyyyyyy"}));
}

TEST_F(LogSinkTest, RepeatingSecretNeverShowsThroughCuts) {
  sink_ = make({"aaaaaaaa"}, 16);
  sink_->Write(std::string(100, 'a') + "\n");
  Strings got = lines();
  // How many lines come out is left open, but with none the loop below would check nothing.
  ASSERT_FALSE(got.empty());
  for (const std::string& line : got) EXPECT_EQ(line, "[MASKED]");
}

// Whole lines written from several threads at once arrive whole, each once.
TEST_F(LogSinkTest, ConcurrentWritersKeepLinesWhole) {
  std::mutex buffer_mu;  // stands for the log buffer's own lock
  Strings got;
  LogSink shared(
      [&](std::string_view line) {
        std::lock_guard lock(buffer_mu);
        got.emplace_back(line.substr(kStamp.size() + 1));
      },
      {});
  constexpr int kLines = 2000;
  auto writer = [&](const std::string& line) {
    // Each call carries a whole line; pieces of lines from two threads could be joined to one
    // another.
    for (int i = 0; i < kLines; ++i) shared.Write(line);
  };
  std::thread a(writer, "out line\n");
  std::thread b(writer, "err line\n");
  a.join();
  b.join();
  // Both threads have been joined, so the list is read without the lock. The total shows a lost or
  // doubled line, and the count of one kind then fixes the other.
  ASSERT_EQ(got.size(), 2u * kLines);
  int outs = 0;
  for (const std::string& line : got) {
    ASSERT_TRUE(line == "out line\n" || line == "err line\n") << line;
    outs += line == "out line\n";
  }
  EXPECT_EQ(outs, kLines);
}

}  // namespace
}  // namespace vantrel::runner
