// Query, form and cookie helpers of the web console.

#include "console/http.h"

#include <gtest/gtest.h>

namespace vantrel::console {
namespace {

// Feeds raw strings and hand-built Request values to the console's URL and header helpers and
// compares the exact results, with no socket involved. Tests that need a Request fill in just the
// fields their case is about. Malformed escapes are part of the query table: a pair holding one is
// dropped while its neighbours survive.
TEST(UIHttp, ParseQuery) {
  struct Case {
    std::string raw;
    QueryPairs want;
  };
  std::vector<Case> cases = {
      {"", {}},
      {"a=1&b=x+y", {{"a", "1"}, {"b", "x y"}}},
      {"a=%2F%2fz&&flag", {{"a", "//z"}, {"flag", ""}}},
      {"bad=%zz&ok=1&cut=%4", {{"ok", "1"}}},
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseQuery(c.raw), c.want) << c.raw;
}

TEST(UIHttp, EncodeQuerySortsKeysAndEscapes) {
  // z goes in as 1 then 0 and comes out the same way: keys are sorted, but values of one key keep
  // their order.
  EXPECT_EQ(encodeQuery({{"z", "1"}, {"err", "rui.err.x|a b"}, {"a", "é/&"}, {"z", "0"}}),
            "a=%C3%A9%2F%26&err=rui.err.x%7Ca+b&z=1&z=0");
  EXPECT_EQ(encodeQuery({}), "");
}

TEST(UIHttp, PickerBackPath) {
  struct Case {
    std::string path, target, want;
  };
  // Each lang pair goes and the rest is re-encoded in key order; with nothing left, the question
  // mark goes too.
  std::vector<Case> cases = {
      {"/", "/", "/"},
      {"/", "/?lang=de", "/"},
      {"/", "/?lang=nl&ok=rui.ok.saved&lang=fr", "/?ok=rui.ok.saved"},
      {"/docs", "/docs?b=2&a=x%20y", "/docs?a=x+y&b=2"},
  };
  for (const auto& c : cases) {
    Request req;
    req.path = c.path;
    req.target = c.target;
    EXPECT_EQ(pickerBackPath(req), c.want) << c.target;
  }
}

TEST(UIHttp, LocationIsPrintableASCII) {
  struct Case {
    std::string in, want;
  };
  // A percent sign passes unchanged, so an escaped path is not escaped twice.
  const std::vector<Case> cases = {
      {"/", "/"},
      {"/?ok=rui.ok.saved", "/?ok=rui.ok.saved"},
      {"/caf\xc3\xa9?q=\xe2\x82\xac", "/caf%C3%A9?q=%E2%82%AC"},
      {"/a b\x7f", "/a%20b%7F"},
      {"/already%C3%A9", "/already%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locationValue(c.in), c.want) << c.in;
    Response res;
    redirect303(res, c.in);
    EXPECT_EQ(res.Header("Location"), c.want);
    EXPECT_EQ(res.status, 303);
  }
}

TEST(UIHttp, FormValuePrefersUrlEncodedBody) {
  Request req;
  req.target = "/x?csrf=fromquery&only=q";
  req.body = "csrf=frombody";
  req.headers.emplace("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(formValue(req, "csrf"), "frombody");
  EXPECT_EQ(formValue(req, "only"), "q");
  EXPECT_EQ(formValue(req, "none"), "");
  // Under text/plain the body no longer counts as a form, so the query's csrf is returned.
  req.headers.clear();
  req.headers.emplace("Content-Type", "text/plain");
  EXPECT_EQ(formValue(req, "csrf"), "fromquery");
}

TEST(UIHttp, CookieValueTakesFirstMatch) {
  Request req;
  req.headers.emplace("Cookie", "a=1; lang=\"de\"; lang=fr");
  req.headers.emplace("Cookie", "b=2");
  EXPECT_EQ(cookieValue(req, "lang"), std::optional<std::string>("de"));
  EXPECT_EQ(cookieValue(req, "b"), std::optional<std::string>("2"));
  EXPECT_EQ(cookieValue(req, "c"), std::nullopt);
  // Names must match whole: lan does not find lang.
  EXPECT_EQ(cookieValue(req, "lan"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::console
