/*
 * Sets and unsets variables in the test process itself and checks the result both through getenv
 * and through the list from Environ. The name used must be unset again at the end of a test, since
 * the refusal cases expect to find it absent.
 */
#include "sys/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "sys/process.h"

namespace vantrel::sys {

using base::Error;
namespace {

bool InEnviron(const std::string& entry) {
  auto env = Environ();
  // Exactly one match: a replaced variable listed twice fails as well.
  return std::count(env.begin(), env.end(), entry) == 1;
}

TEST(EnvTest, SetReplacesAndUnsetRemoves) {
  const char* name = "VANTREL_ENV_TEST";
  ASSERT_TRUE(SetEnv(name, "first value").ok());
  ASSERT_TRUE(SetEnv(name, "a=b c").ok());
  ASSERT_NE(std::getenv(name), nullptr);
  EXPECT_STREQ(std::getenv(name), "a=b c");
  EXPECT_TRUE(InEnviron("VANTREL_ENV_TEST=a=b c"));

  ASSERT_TRUE(UnsetEnv(name).ok());
  EXPECT_EQ(std::getenv(name), nullptr);
  EXPECT_FALSE(InEnviron("VANTREL_ENV_TEST=a=b c"));
  EXPECT_TRUE(UnsetEnv(name).ok());  // not set: no error
}

TEST(EnvTest, MalformedNamesAndValuesAreRefused) {
  // The length is given because "\0" alone would make an empty string.
  const std::string nul("\0", 1);
  struct Case {
    std::string name, value;
    std::string want;
  };
  const Case cases[] = {
      {"", "v", "setenv : invalid argument"},
      {"A=B", "v", "setenv A=B: invalid argument"},
      {"VANTREL" + nul + "X", "v", "setenv VANTREL: invalid argument"},
      {"VANTREL_ENV_TEST", "x" + nul + "secret-value", "setenv VANTREL_ENV_TEST: invalid argument"},
  };
  // Messages stop at a NUL in the name and never show the value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Error err = SetEnv(c.name, c.value);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(std::getenv("VANTREL_ENV_TEST"), nullptr);
  }
  Error err = UnsetEnv("A=B");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "unsetenv A=B: invalid argument");
}

}  // namespace
}  // namespace vantrel::sys
