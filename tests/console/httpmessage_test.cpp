// The console's request and response values: header names in any letter
// case, as HTTP compares them.

#include "console/httpmessage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantrel::console {
namespace {

TEST(HTTPMessage, HeaderNamesMatchInAnyCaseAndKeepTheirOwn) {
  Request req;
  req.headers.emplace("Host", "localhost");
  req.headers.emplace("X-Frame-Options", "DENY");
  req.headers.emplace("host", "attacker.example");
  req.headers.emplace("COOKIE", "a=1");

  // Two Host lines in different cases are two: the loopback check refuses
  // a request that names more than one host.
  EXPECT_EQ(req.HeaderCount("HOST"), 2u);
  EXPECT_EQ(req.Header("hOsT"), "localhost");  // the first one sent
  EXPECT_EQ(req.Header("cookie"), "a=1");
  EXPECT_TRUE(req.HasHeader("x-frame-options"));
  EXPECT_FALSE(req.HasHeader("X-Frame-Option"));
  EXPECT_FALSE(req.HasHeader("X-Frame-Options2"));
  EXPECT_EQ(req.Header("Origin"), "");

  std::vector<std::pair<std::string, std::string>> seen(req.headers.begin(), req.headers.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"COOKIE", "a=1"},
                                                                    {"Host", "localhost"},
                                                                    {"host", "attacker.example"},
                                                                    {"X-Frame-Options", "DENY"}}));
}

TEST(HTTPMessage, SetContentLeavesOneContentType) {
  Response res;
  res.headers.emplace("content-type", "text/html");
  res.headers.emplace("Content-Type", "image/png");
  res.headers.emplace("Set-Cookie", "a=1");
  res.SetContent("{}", "application/json");
  EXPECT_EQ(res.body, "{}");
  EXPECT_EQ(res.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(res.Header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(res.Header("Set-Cookie"), "a=1");
  EXPECT_EQ(res.status, 0);  // unset: written as 200
}

}  // namespace
}  // namespace vantrel::console
