#include "base/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/env.h"
#include "testutil/temp_dir.h"

namespace vantrel::base {
namespace {

using namespace std::chrono;
using namespace std::string_literals;
using Strings = std::vector<std::string>;

// Sets the process time zone for one test and restores it afterwards. A
// zone name is used when the system has its data; otherwise the POSIX rule
// that gives the same offsets for the dates tested here.
class ScopedTimeZone {
 public:
  ScopedTimeZone(const char* name, const char* posix_rule) {
    if (const char* old = std::getenv("TZ")) old_ = old;
#if defined(_WIN32)
    // The C runtime reads only the rule form, never a zone name (and under
    // wine the host's zone files are visible at the same path).
    const bool have_data = name[0] == '\0';
#else
    std::string file = "/usr/share/zoneinfo/"s + name;
    const bool have_data = name[0] == '\0' || access(file.c_str(), R_OK) == 0;
#endif
    EXPECT_TRUE(sys::SetEnv("TZ", have_data ? name : posix_rule).ok());
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      EXPECT_TRUE(sys::SetEnv("TZ", *old_).ok());
    } else {
      EXPECT_TRUE(sys::UnsetEnv("TZ").ok());
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// A UTC point in time with microseconds, so that truncation to
// milliseconds shows.
system_clock::time_point At(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
  sys_days date = year{y} / month{mo} / day{d};
  return time_point_cast<system_clock::duration>(date + hours{h} + minutes{mi} + seconds{s} +
                                                 microseconds{us});
}

const system_clock::time_point kWinter = At(2026, 12, 14, 5, 4, 50, 123999);
const system_clock::time_point kSummer = At(2026, 7, 1, 12, 0, 0, 0);

std::string TimeField(system_clock::time_point t) {
  std::string line = FormatLogLine(t, Level::kInfo, "m", {});
  return line.substr(0, line.find(' '));
}

TEST(LogTest, ExactLine) {
  ScopedTimeZone tz("UTC", "UTC0");
  EXPECT_EQ(FormatLogLine(kWinter, Level::kInfo, "vantrel-runner started",
                          {{"url", "https://x"}, {"name", "r1"}, {"version", "v0.2.0"}, {"concurrency", 4}}),
            "time=2026-12-14T05:04:50.123Z level=INFO msg=\"vantrel-runner started\" url=https://x name=r1 "
            "version=v0.2.0 concurrency=4\n");
  EXPECT_EQ(FormatLogLine(kWinter, Level::kWarn, "poll", {{"err", Error("request: 502 Bad Gateway")}}),
            "time=2026-12-14T05:04:50.123Z level=WARN msg=poll err=\"request: 502 Bad Gateway\"\n");
  EXPECT_EQ(FormatLogLine(kWinter, Level::kError, "x", {}),
            "time=2026-12-14T05:04:50.123Z level=ERROR msg=x\n");
}

TEST(LogTest, TimeZones) {
  {
    ScopedTimeZone tz("UTC", "UTC0");
    EXPECT_EQ(TimeField(kWinter), "time=2026-12-14T05:04:50.123Z");
    EXPECT_EQ(TimeField(kSummer), "time=2026-07-01T12:00:00.000Z");
  }
  {
    ScopedTimeZone tz("Europe/Amsterdam", "CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(TimeField(kWinter), "time=2026-12-14T06:04:50.123+01:00");
#if !defined(_WIN32)  // the C runtime there takes no daylight saving dates from TZ
    EXPECT_EQ(TimeField(kSummer), "time=2026-07-01T14:00:00.000+02:00");
#endif
    // The local date can differ from the UTC date.
    EXPECT_EQ(TimeField(At(2026, 12, 31, 23, 30, 0, 5000)), "time=2027-01-01T00:30:00.005+01:00");
  }
  {
    ScopedTimeZone tz("America/New_York", "EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(TimeField(kWinter), "time=2026-12-14T00:04:50.123-05:00");
#if !defined(_WIN32)
    EXPECT_EQ(TimeField(kSummer), "time=2026-07-01T08:00:00.000-04:00");
#endif
  }
  {
    ScopedTimeZone tz("Asia/Kolkata", "IST-5:30");
    EXPECT_EQ(TimeField(kWinter), "time=2026-12-14T10:34:50.123+05:30");
  }
  {
    // A zone other than UTC whose offset is zero is also written "Z", as
    // Go's RFC 3339 layout does.
    ScopedTimeZone tz("Europe/London", "GMT0BST,M3.5.0/1,M10.5.0");
    EXPECT_EQ(TimeField(kWinter), "time=2026-12-14T05:04:50.123Z");
#if !defined(_WIN32)
    EXPECT_EQ(TimeField(kSummer), "time=2026-07-01T13:00:00.000+01:00");
#endif
  }
}

TEST(LogTest, Levels) {
  ScopedTimeZone tz("UTC", "UTC0");
  auto level_of = [](Level level) {
    std::string line = FormatLogLine(kWinter, level, "m", {});
    size_t start = line.find("level=") + 6;
    return line.substr(start, line.find(' ', start) - start);
  };
  EXPECT_EQ(level_of(Level::kDebug), "DEBUG");
  EXPECT_EQ(level_of(Level::kInfo), "INFO");
  EXPECT_EQ(level_of(Level::kWarn), "WARN");
  EXPECT_EQ(level_of(Level::kError), "ERROR");
  // Levels between the named ones, as Go's slog names them.
  EXPECT_EQ(level_of(static_cast<Level>(2)), "INFO+2");
  EXPECT_EQ(level_of(static_cast<Level>(6)), "WARN+2");
  EXPECT_EQ(level_of(static_cast<Level>(12)), "ERROR+4");
  EXPECT_EQ(level_of(static_cast<Level>(-6)), "DEBUG-2");
}

TEST(LogTest, DebugIsDropped) {
  Strings lines;
  Logger log([&](std::string_view line) { lines.emplace_back(line); });
  log.Debug("hidden", {{"k", 1}});
  log.Log(static_cast<Level>(-1), "also hidden");
  log.Info("shown");
  log.Warn("warned", {{"err", Error("x")}});
  log.Error("failed");
  log.Log(static_cast<Level>(1), "between");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" level=INFO msg=shown\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" level=WARN msg=warned err=x\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" level=ERROR msg=failed\n"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" level=INFO+1 msg=between\n"), std::string::npos) << lines[3];
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("time=", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
  }
}

// The text after "msg=x k=" in the line for one field.
std::string ValueText(const Arg& value) {
  std::string line = FormatLogLine(kWinter, Level::kInfo, "x", {{"k", value}});
  const std::string marker = " msg=x k=";
  size_t start = line.find(marker);
  if (start == std::string::npos) return "<no field in " + line + ">";
  start += marker.size();
  return line.substr(start, line.size() - 1 - start);  // without the newline
}

TEST(LogTest, ValueQuoting) {
  struct Case {
    Arg value;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Texts are written as they are unless they need quotes.
      {"plain", "plain"},
      {"https://x/api/v1", "https://x/api/v1"},
      {"v0.2.0", "v0.2.0"},
      {"C:\\dir\\file", "C:\\dir\\file"},  // a backslash alone needs no quotes
      {"a,b;c:d'e`f", "a,b;c:d'e`f"},
      {"日本語", "日本語"},
      {"é☺", "é☺"},
      // Empty, blank, "=", double quote and unprintable characters do.
      {"", "\"\""},
      {" ", "\" \""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"https://x/?q=1", "\"https://x/?q=1\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"tab\there", R"("tab\there")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"cr\r", R"("cr\r")"},
      {"esc\x1b[0m", R"("esc\x1b[0m")"},
      {"del\x7f", R"("del\x7f")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"no\u00a0break", R"("no\u00a0break")"},
      {"ideographic\u3000space", R"("ideographic\u3000space")"},
      {"line\u2028sep", R"("line\u2028sep")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"bad\xffutf8", R"("bad\xffutf8")"},
      {"cut\xe2\x82", R"("cut\xe2\x82")"},
      {"replacement\xef\xbf\xbd", "\"replacement\xef\xbf\xbd\""},
      {"back\\slash and space", R"("back\\slash and space")"},
      // Numbers and booleans plainly.
      {42, "42"},
      {-7, "-7"},
      {int64_t{-9223372036854775807LL}, "-9223372036854775807"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {1.5, "1.5"},
      {1e6, "1e+06"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {true, "true"},
      {false, "false"},
      // An error as its text, quoted by the same rule.
      {Error("eof"), "eof"},
      {Error("exit status 1"), "\"exit status 1\""},
      {Error("x: \"y\""), R"("x: \"y\"")"},
      {Error(), "<nil>"},
      // Lists as Go's %+v writes them.
      {Strings{"a"}, "[a]"},
      {Strings{"a", "b"}, "\"[a b]\""},
      {Strings{}, "[]"},
  };
  ScopedTimeZone tz("UTC", "UTC0");
  for (const Case& c : cases) {
    EXPECT_EQ(ValueText(c.value), c.want) << "value " << FormatArgs("%q", std::span<const Arg>(&c.value, 1));
  }
}

TEST(LogTest, MessageAndKeyQuoting) {
  ScopedTimeZone tz("UTC", "UTC0");
  const std::string prefix = "time=2026-12-14T05:04:50.123Z level=INFO ";
  EXPECT_EQ(FormatLogLine(kWinter, Level::kInfo, "web UI", {}), prefix + "msg=\"web UI\"\n");
  EXPECT_EQ(FormatLogLine(kWinter, Level::kInfo, "heartbeat", {}), prefix + "msg=heartbeat\n");
  EXPECT_EQ(FormatLogLine(kWinter, Level::kInfo, "", {}), prefix + "msg=\"\"\n");
  EXPECT_EQ(FormatLogLine(kWinter, Level::kInfo, "a\nb", {}), prefix + "msg=\"a\\nb\"\n");
  EXPECT_EQ(FormatLogLine(kWinter, Level::kInfo, "m", {{"odd key", 1}, {"", 2}, {"k=v", 3}}),
            prefix + "msg=m \"odd key\"=1 \"\"=2 \"k=v\"=3\n");
  // Fields keep their order.
  EXPECT_EQ(FormatLogLine(kWinter, Level::kInfo, "web UI",
                          {{"url", "http://127.0.0.1:8765"}, {"first_start", true}, {"token", "abc"}}),
            prefix + "msg=\"web UI\" url=http://127.0.0.1:8765 first_start=true token=abc\n");
}

TEST(LogTest, ConcurrentLinesStayWhole) {
  // The sink appends one character at a time; if two calls overlapped, the
  // lines would come out mixed.
  std::string out;
  int calls = 0;
  Logger log([&](std::string_view line) {
    ++calls;
    for (char c : line) {
      out += c;
      if (c == ' ') std::this_thread::yield();
    }
  });
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        log.Info("tick", {{"thread", t}, {"i", i}, {"text", "some words here"}});
        log.Debug("dropped", {{"thread", t}});
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(calls, kThreads * kLines);
  std::istringstream in(out);
  std::string line;
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    int t = -1, i = -1;
    size_t msg = line.find(" level=INFO msg=tick thread=");
    ASSERT_NE(msg, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + msg, " level=INFO msg=tick thread=%d i=%d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << line;  // each thread's lines in order
    EXPECT_NE(line.find(" text=\"some words here\""), std::string::npos) << line;
    EXPECT_EQ(line.rfind("time=", 0), 0u) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogTest, EmptySinkAndThrowingSinkAreHarmless) {
  Logger none(nullptr);
  EXPECT_NO_THROW(none.Info("nothing"));
  Logger throwing([](std::string_view) { throw std::runtime_error("sink failed"); });
  EXPECT_NO_THROW(throwing.Error("x"));
}

}  // namespace
}  // namespace vantrel::base
