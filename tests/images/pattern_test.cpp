/*
 * Checks that Pattern matches by Unicode characters and not by bytes, and that an expression that
 * does not compile is reported through CompileError and matches nothing.
 */
#include "images/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::images {
namespace {

// Copies whole strings, so a letter of two bytes stays intact; a count of zero or less gives an
// empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Pattern, UnicodeClassesAndCharacterCounts) {
  // One letter or digit and at most two more characters, so three is the limit.
  const Pattern p(R"(^[\pL\pN][\pL\pN ._-]{0,2}$)");
  ASSERT_EQ(p.CompileError(), "");
  const struct {
    std::string subject;
    bool want;
  } cases[] = {
      {"ab", true},     {"ééé", true},   // three characters, six bytes
      {"éééé", false},                   // four characters
      {"٣x", true},                      // Arabic-Indic digit
      {"-a", false},    {"a\n", false},  // "$" does not match before a final newline
      {"a\xff", false},                  // invalid UTF-8
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(p.Matches(c.subject), c.want);
  }
  // 63 letters take 126 bytes, so a count in bytes would fail here.
  EXPECT_TRUE(Pattern(R"(^\pL{63}$)").Matches(repeat("ж", 63)));
  EXPECT_FALSE(Pattern(R"(^\pL{63}$)").Matches(repeat("ж", 64)));
}

TEST(Pattern, ABrokenPatternMatchesNothing) {
  const Pattern p("(");
  EXPECT_NE(p.CompileError(), "");
  EXPECT_FALSE(p.Matches("("));
  EXPECT_FALSE(p.Matches(""));
}

}  // namespace
}  // namespace vantrel::images
