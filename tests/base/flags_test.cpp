/*
 * Checks command-line parsing by feeding argument lists to a set of three flags. parse() collects
 * the flag values, leftover arguments, exit code and printed text in one Parsed, and the tests
 * compare its fields. They cover the accepted spellings, the help request and usage errors.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::base {
namespace {

struct Parsed {
  std::string config;
  bool once = false;
  int64_t count = 0;
  std::vector<std::string> rest;
  int exit_code = -1;  // -1: parsed without error
  std::string output;
};

Parsed parse(std::vector<std::string> args) {
  Parsed p;
  // The callback and the flags below write into p, which is declared first and so outlives the
  // flag set.
  FlagSet flags("run", [&](std::string_view s) { p.output += s; });
  flags.String("config", &p.config, "/etc/x.yml", "config file");
  flags.Bool("once", &p.once, false, "run once");
  // Parsed starts count at 0, so the 3 seen for an empty argument list comes from this default.
  flags.Int("count", &p.count, 3, "how many");
  Error err = flags.Parse(args);
  if (!err.ok()) {
    const auto* exit = err.As<ExitRequest>();
    // 99 stands for an error without an ExitRequest; no case expects it, so it would show as a
    // mismatch.
    p.exit_code = exit ? exit->code : 99;
  }
  p.rest = flags.Args();
  return p;
}

// Parsing stops at the first non-flag: after "extra", "--config" and "/a" stay in rest. "--" is
// dropped, while a lone "-" is kept.
TEST(FlagSetTest, AcceptsEverySpelling) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    bool once;
    int64_t count;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "/etc/x.yml", false, 3, {}},
      {{"--config", "/a"}, "/a", false, 3, {}},
      {{"-config", "/a"}, "/a", false, 3, {}},
      {{"--config=/a=b"}, "/a=b", false, 3, {}},
      {{"-config="}, "", false, 3, {}},
      {{"--once"}, "/etc/x.yml", true, 3, {}},
      {{"-once=false"}, "/etc/x.yml", false, 3, {}},
      {{"--once=T", "--count", "-7"}, "/etc/x.yml", true, -7, {}},
      {{"--once", "extra", "--config", "/a"}, "/etc/x.yml", true, 3, {"extra", "--config", "/a"}},
      {{"--", "--once"}, "/etc/x.yml", false, 3, {"--once"}},
      {{"-", "--once"}, "/etc/x.yml", false, 3, {"-", "--once"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    EXPECT_EQ(p.exit_code, -1) << p.output;
    EXPECT_EQ(p.config, c.config);
    EXPECT_EQ(p.once, c.once);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.rest, c.rest);
  }
}

// The list is sorted by name, not by registration: count comes before once. A false default is not
// printed.
TEST(FlagSetTest, HelpExitsZeroWithFlagList) {
  for (std::string help : {"-h", "-help", "--help"}) {
    Parsed p = parse({help});
    EXPECT_EQ(p.exit_code, 0) << help;
    EXPECT_EQ(p.output,
              "Usage of run:\n"
              "  -config string\n    \tconfig file (default \"/etc/x.yml\")\n"
              "  -count int\n    \thow many (default 3)\n"
              "  -once\n    \trun once\n");
  }
}

TEST(FlagSetTest, UsageErrorsExitTwoWithMessageAndList) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--config"}, "flag needs an argument: -config"},
      {{"--count", "x"}, "invalid value \"x\" for flag -count: parse error"},
      {{"--count=9999999999999999999999"},
       "invalid value \"9999999999999999999999\" for flag -count: parse error"},
      {{"--once=maybe"}, "invalid boolean value \"maybe\" for -once: parse error"},
      {{"---once"}, "bad flag syntax: ---once"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.exit_code, 2) << c.message;
    // The extra character is the newline, so the message must be the whole first line.
    EXPECT_EQ(p.output.substr(0, c.message.size() + 1), c.message + "\n");
    EXPECT_NE(p.output.find("Usage of run:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel::base
