// The web console shell over real HTTP on 127.0.0.1.

#include "console/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/html.h"
#include "console/assets.h"
#include "console/http.h"
#include "console/mac.h"
#include "console/server.h"
#include "i18n/i18n.h"
#include "langpick/langpick.h"
#include "testutil/http_client.h"
#include "testutil/loopback.h"

namespace vantrel::console {
namespace {

// The prefix and 48 hex digits, 53 characters in all. The helpers that derive the session cookie
// and the form token use this constant, so they fit just those consoles that were started with it.
const std::string kToken = "vrui_0123456789abcdef0123456789abcdef0123456789abcdef";

// Routes standing in for the settings handler: they use only the hooks.
UIMount testMount() {
  return [](const UIHooks& h, UIRouter& r) {
    r.Handle("GET", "/", [h](const Request& req, Response& res) {
      if (!h.Auth(res, req)) return;
      auto [field, value] = h.CSRF(req);
      h.Layout(res, req, h.Lang(req), "Overview", "<p id=\"page\">" + field + "=" + value + "</p>");
    });
    r.Handle("POST", "/settings", [h](const Request& req, Response& res) {
      if (!h.Auth(res, req)) return;
      if (!h.CheckCSRF(req)) return writeCSRFRefusal(res);
      res.SetContent("saved\n", "text/plain");
    });
    r.Handle("GET", "/api/status", [h](const Request& req, Response& res) {
      if (!h.Auth(res, req)) return;
      res.SetContent("{}\n", "application/json");
    });
  };
}

// An empty language means that none is configured, which leaves the choice to the request. Tests
// of the configured language pass their own value.
Config testConfig(std::string language = "") {
  Config cfg;
  cfg.url = "https://forge.example";
  // This is not the port the test server binds. The docs page prints its example addresses from
  // this setting, so DocsPage expects port 8765 whatever port the console really got.
  cfg.ui_listen = "127.0.0.1:8765";
  cfg.language = std::move(language);
  return cfg;
}

// One console on an ephemeral port, shut down at the end of the test.
class Console {
 public:
  explicit Console(Config cfg = testConfig(), std::string token = kToken) {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    UIOptions opts;
    opts.mounts = {testMount()};
    opts.ctx = ctx;
    auto serving = serveUI(ctx, newWebUI(token, cfg, std::move(opts)), "127.0.0.1:0", {});
    EXPECT_TRUE(serving.ok()) << serving.error().Message();
    serving_.emplace(*serving);
    client_ = std::make_unique<testutil::HttpClient>(serving_->Port());
  }
  ~Console() {
    cancel_();
    serving_->Wait();
  }
  const testutil::HttpClient& cli() { return *client_; }
  int port() const { return serving_->Port(); }

 private:
  base::CancelFunc cancel_;
  std::optional<UIServing> serving_;
  std::unique_ptr<testutil::HttpClient> client_;
};

// Builds the cookie pair a browser would send back after a login, computed straight from the
// token, so tests can be signed in without posting to /login first.
std::string sessionCookie() { return "vtru_session=" + uiSessionValue(kToken); }

std::vector<std::string> setCookies(const base::Result<Response>& r) {
  std::vector<std::string> out;
  auto range = r->headers.equal_range("Set-Cookie");
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

base::Result<Response> postForm(const testutil::HttpClient& c, const std::string& path,
                                const std::string& body, Headers headers = {}) {
  return c.Post(path, headers, body, "application/x-www-form-urlencoded");
}

TEST(UIMac, IsHMACSHA256InLowerHex) {
  // RFC 4231, test case 2.
  EXPECT_EQ(mac("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Both values are derived from the same token but must differ: the form token is written into
  // pages, and it would otherwise work as a session cookie. The next check shows that the session
  // value depends on the token.
  EXPECT_NE(uiSessionValue(kToken), uiFormToken(kToken));
  EXPECT_NE(uiSessionValue(kToken), uiSessionValue(kToken + "x"));
}

// Covers a difference in the last character, a secret that is a prefix of the other, and an empty
// one, so neither a prefix match nor an empty input counts as equal.
TEST(UIMac, EqualSecret) {
  EXPECT_TRUE(equalSecret("abc", "abc"));
  EXPECT_FALSE(equalSecret("abc", "abd"));
  EXPECT_FALSE(equalSecret("abc", "abcd"));
  EXPECT_FALSE(equalSecret("", "a"));
}

TEST(UIShell, HealthProbe) {
  Console ui;
  auto r = ui.cli().Get("/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok\n");
}

TEST(UIShell, SecurityHeadersOnEveryResponse) {
  Console ui;
  struct Case {
    std::string method, path, body;
    Headers headers;
    int status;
  };
  std::vector<Case> cases = {
      {"GET", "/healthz", "", {}, 200},
      {"GET", "/nowhere", "", {}, 404},
      {"PUT", "/docs", "", {}, 405},
      {"GET", "/", "", {}, 303},
      {"GET", "/api/status", "", {}, 401},
      {"POST", "/logout", "", {}, 403},
      {"POST", "/lang", "lang=de&back=/docs", {}, 303},
      {"GET", "/assets/style.css", "", {}, 200},
      {"HEAD", "/login", "", {}, 200},
      {"GET", "/", "", {{"Cookie", sessionCookie()}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Headers headers = c.headers;
    if (!c.body.empty()) headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    auto r = ui.cli().Send(c.method, c.path, headers, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->Header("Referrer-Policy"), "same-origin");
    EXPECT_EQ(
        r->Header("Content-Security-Policy"),
        "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; form-action 'self'; "
        "frame-ancestors 'none'");
    EXPECT_EQ(r->HeaderCount("X-Frame-Options"), 1u);
  }
}

TEST(UIShell, GateWithoutCredentials) {
  Console ui;
  auto page = ui.cli().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  EXPECT_EQ(page->Header("Location"), "/login");

  auto api = ui.cli().Get("/api/status");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 401);
  EXPECT_EQ(api->Header("Content-Type"), "application/json");
  EXPECT_EQ(api->body, "{\"error\":\"unauthorized\"}\n");
  EXPECT_EQ(api->body.size(), 25u);
}

TEST(UIShell, Authentication) {
  Console ui;
  const std::string cookie = sessionCookie();
  struct Case {
    std::string name;
    Headers headers;
    int status;
  };
  std::vector<Case> cases = {
      {"bearer token", {{"Authorization", "Bearer " + kToken}}, 200},
      {"session cookie", {{"Cookie", "other=1; " + cookie}}, 200},
      {"wrong bearer does not fall back to cookie",
       {{"Authorization", "Bearer " + kToken.substr(0, kToken.size() - 1) + "X"}, {"Cookie", cookie}},
       401},
      {"short bearer", {{"Authorization", "Bearer vrui_"}}, 401},
      {"lower-case bearer falls through to cookie",
       {{"Authorization", "bearer " + kToken}, {"Cookie", cookie}},
       200},
      {"lower-case bearer alone", {{"Authorization", "bearer " + kToken}}, 401},
      {"first session cookie counts", {{"Cookie", "vtru_session=nope; " + cookie}}, 401},
      {"wrong session value", {{"Cookie", "vtru_session=" + uiFormToken(kToken)}}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ui.cli().Get("/api/status", c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
}

TEST(UIShell, LoginWithRightTokenSetsSessionCookie) {
  for (std::string given : {kToken, "  " + kToken + "\n", "\t" + kToken + " "}) {
    Console ui;
    auto r = postForm(ui.cli(), "/login", "token=" + queryEscape(given));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->Header("Location"), "/");
    auto cookies = setCookies(r);
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0], "vtru_session=" + mac(kToken, "session") +
                              "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict");
  }
}

TEST(UIShell, SessionValueSurvivesRestartWithSameToken) {
  std::string first, second;
  {
    Console ui;
    auto r = postForm(ui.cli(), "/login", "token=" + kToken);
    ASSERT_TRUE(r);
    first = r->Header("Set-Cookie");
  }
  {
    Console ui;
    auto r = postForm(ui.cli(), "/login", "token=" + kToken);
    ASSERT_TRUE(r);
    second = r->Header("Set-Cookie");
    auto page = ui.cli().Get("/", {{"Cookie", first.substr(0, first.find(';'))}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  EXPECT_EQ(first, second);
  // A changed token invalidates the earlier session.
  Console other(testConfig(), kToken + "0");
  auto page = other.cli().Get("/", {{"Cookie", first.substr(0, first.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
}

TEST(UIShell, LoginWithWrongTokenIsRefused) {
  Console ui;
  std::string wrong = kToken;
  wrong[7] = wrong[7] == 'a' ? 'b' : 'a';
  for (const std::string& given : {wrong, std::string(""), kToken + "0"}) {
    auto r = postForm(ui.cli(), "/login", "token=" + given);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->Header("Location"), "/login?bad=1");
    EXPECT_TRUE(setCookies(r).empty());
  }
  auto page = ui.cli().Get("/login?bad=1");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(base::EscapeHTML(i18n::T("en", "rui.loginBad"))), std::string::npos);
  auto plain = ui.cli().Get("/login");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body.find(base::EscapeHTML(i18n::T("en", "rui.loginBad"))), std::string::npos);
  EXPECT_NE(plain->body.find("name=\"token\""), std::string::npos);
  EXPECT_NE(plain->body.find("sudo vantrel-runner ui-token"), std::string::npos);
}

TEST(UIShell, FormTokenCheck) {
  Console ui;
  const std::string csrf = uiFormToken(kToken);
  std::string wrongSameLength = csrf;
  wrongSameLength[0] = wrongSameLength[0] == '0' ? '1' : '0';
  struct Case {
    std::string name, body;
    Headers headers;
    int status;
  };
  std::vector<Case> cases = {
      {"cookie, right form token", "csrf=" + csrf, {{"Cookie", sessionCookie()}}, 200},
      {"cookie, no form token", "x=1", {{"Cookie", sessionCookie()}}, 403},
      {"cookie, wrong form token", "csrf=" + wrongSameLength, {{"Cookie", sessionCookie()}}, 403},
      {"bearer needs no form token", "x=1", {{"Authorization", "Bearer " + kToken}}, 200},
      {"form token without session", "csrf=" + csrf, {}, 303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = postForm(ui.cli(), "/settings", c.body, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r->body, "csrf\n");
    }
  }
  // The form token may also come in the query.
  auto q = ui.cli().Post("/settings?csrf=" + csrf, {{"Cookie", sessionCookie()}}, "", "text/plain");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 200);
}

TEST(UIShell, Logout) {
  Console ui;
  auto refused = postForm(ui.cli(), "/logout", "", {{"Cookie", sessionCookie()}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "csrf\n");
  EXPECT_TRUE(setCookies(refused).empty());

  auto r = postForm(ui.cli(), "/logout", "csrf=" + uiFormToken(kToken));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->Header("Location"), "/login");
  auto cookies = setCookies(r);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0], "vtru_session=; Path=/; Max-Age=0");
}

TEST(UIShell, LayoutShowsLogoutOnlyWhenSignedIn) {
  Console ui;
  auto in = ui.cli().Get("/", {{"Cookie", sessionCookie()}});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->status, 200);
  EXPECT_EQ(in->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(in->Header("Cache-Control"), "no-store");
  EXPECT_NE(in->body.find("<p id=\"page\">csrf=" + uiFormToken(kToken) + "</p>"), std::string::npos);
  EXPECT_NE(
      in->body.find("action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" + uiFormToken(kToken)),
      std::string::npos);
  EXPECT_NE(in->body.find("<title>Overview · Vantrel runner</title>"), std::string::npos);

  auto out = ui.cli().Get("/login");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->body.find("/logout"), std::string::npos);
  EXPECT_EQ(out->body.find(uiFormToken(kToken)), std::string::npos);
  size_t confirm = out->body.find("/assets/confirm.js"), tip = out->body.find("/assets/tip.js"),
         pick = out->body.find("/assets/langpick.js");
  EXPECT_LT(confirm, tip);
  EXPECT_LT(tip, pick);
  EXPECT_NE(pick, std::string::npos);
}

// The picker's return path keeps the rest of the query but loses lang: "/?lang=nl&ok=rui.ok.saved"
// becomes "/?ok=rui.ok.saved". If lang stayed, it would win over the newly chosen cookie after the
// redirect. When nothing else is left, as with /docs, the question mark goes too.
TEST(UIShell, PickerBackPathDropsLang) {
  Console ui;
  auto r = ui.cli().Get("/?lang=nl&ok=rui.ok.saved", {{"Cookie", sessionCookie()}});
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(langpick::HTML("nl", "/lang", "/?ok=rui.ok.saved", "", "")), std::string::npos);
  auto docs = ui.cli().Get("/docs?lang=de");
  ASSERT_TRUE(docs);
  EXPECT_NE(docs->body.find(langpick::HTML("de", "/lang", "/docs", "", "")), std::string::npos);
}

std::string htmlLang(const std::string& body) {
  size_t at = body.find("<html lang=\"");
  if (at == std::string::npos) return "";
  // Skips the 12 characters of the searched text, so the result starts just after the opening
  // quote. A body without the tag gives an empty string, which matches no expected language.
  at += 12;
  return body.substr(at, body.find('"', at) - at);
}

TEST(UIShell, LanguageResolution) {
  struct Case {
    std::string name, configured, query;
    Headers headers;
    std::string want;
  };
  std::vector<Case> cases = {
      {"query wins", "fr", "?lang=de", {{"Cookie", "lang=nl"}}, "de"},
      {"query normalised", "", "?lang=%20NL%20", {}, "nl"},
      {"unknown query", "", "?lang=xx", {}, "en"},
      {"cookie over configuration", "fr", "", {{"Cookie", "lang=nl"}}, "nl"},
      {"unknown cookie", "fr", "", {{"Cookie", "lang=klingon"}}, "en"},
      {"configured FR", "FR ", "", {{"Accept-Language", "de"}}, "fr"},
      {"configured cuneiform", "cuneiform", "", {}, "cuneiform"},
      {"header De-CH", "", "", {{"Accept-Language", "De-CH,de;q=0.9"}}, "de"},
      {"header en-GB then nl", "", "", {{"Accept-Language", "en-GB,nl;q=0.8"}}, "en"},
      {"header Spanish then German", "", "", {{"Accept-Language", "es-ES,de;q=0.8"}}, "en"},
      {"header Danish", "", "", {{"Accept-Language", "da"}}, "en"},
      {"header never cuneiform", "", "", {{"Accept-Language", "cuneiform"}}, "en"},
      {"nothing", "", "", {}, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Console ui(testConfig(c.configured));
    auto r = ui.cli().Get("/docs" + c.query, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(htmlLang(r->body), c.want);
  }
}

TEST(UIShell, QueryLangSetsReadableCookieOnGetOnly) {
  Console ui;
  auto get = ui.cli().Get("/docs?lang=de");
  ASSERT_TRUE(get);
  // Unlike the cookie set by POST /lang, this one has no HttpOnly, so page scripts can read it.
  // Max-Age is 365 days, 365 * 86400 = 31536000 seconds.
  EXPECT_EQ(setCookies(get), std::vector<std::string>{"lang=de; Path=/; Max-Age=31536000; SameSite=Strict"});
  EXPECT_NE(get->body.find(base::EscapeHTML(i18n::T("de", "rdoc.title"))), std::string::npos);

  // Even the health probe sets the cookie, so this does not depend on a page being rendered. An
  // unknown language is stored as the fallback "en" and not as it was sent.
  auto unknown = ui.cli().Get("/healthz?lang=xx");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(setCookies(unknown),
            std::vector<std::string>{"lang=en; Path=/; Max-Age=31536000; SameSite=Strict"});

  // The Bearer header gets the request past the form token check, so the 200 shows that the POST
  // was carried out and still set no cookie.
  auto post = postForm(ui.cli(), "/settings?lang=de", "", {{"Authorization", "Bearer " + kToken}});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_TRUE(setCookies(post).empty());
}

TEST(UIShell, SwitchLanguage) {
  Console ui;
  struct Case {
    std::string lang, back, want_cookie, want_location;
  };
  std::vector<Case> cases = {
      {"de", "/docs", "de", "/docs"},
      {"NL", "/?ok=rui.ok.saved", "nl", "/?ok=rui.ok.saved"},
      {"klingon", "/", "en", "/"},
      {"fr", "//evil.example/", "fr", "/"},
      {"fr", "https://evil.example/", "fr", "/"},
      {"fr", "/\\evil.example", "fr", "/"},
      {"fr", "/a\r\nSet-Cookie: x=1", "fr", "/"},
      {"fr", "", "fr", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.back);
    auto r = postForm(ui.cli(), "/lang", "lang=" + queryEscape(c.lang) + "&back=" + queryEscape(c.back));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->Header("Location"), c.want_location);
    EXPECT_EQ(setCookies(r),
              std::vector<std::string>{"lang=" + c.want_cookie +
                                       "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict"});
  }
}

TEST(UIShell, DocsPage) {
  Console ui;
  auto r = ui.cli().Get("/docs");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8");
  const std::string& b = r->body;
  EXPECT_NE(b.find("<article class=\"panel rui-doc readme\"><div class=\"mdbody\">"), std::string::npos);
  size_t last = 0;
  for (std::string s :
       {"intro", "network", "ui", "settings", "presets", "pause", "upgrade", "api", "trouble", "commands"}) {
    size_t at = b.find("<h2 id=\"" + s + "\">");
    ASSERT_NE(at, std::string::npos) << s;
    EXPECT_GT(at, last) << s;
    last = at;
  }
  EXPECT_NE(b.find(base::EscapeHTML(i18n::T("en", "rdoc.pause.p"))), std::string::npos);
  EXPECT_NE(b.find("as Bearer token: <code>GET /api/status</code>, GET and PUT <code>/api/settings</code>"),
            std::string::npos);
  EXPECT_NE(b.find("http://127.0.0.1:8765/api/status"), std::string::npos);
  EXPECT_NE(b.find("http://127.0.0.1:8765/api/pause"), std::string::npos);
  EXPECT_NE(b.find("<a href=\"https://forge.example/help/runners\">https://forge.example/help/runners</a>"),
            std::string::npos);
  // Public page: no overview link for a visitor.
  EXPECT_EQ(b.find("<a href=\"/\">"), std::string::npos);
}

TEST(UIShell, RoutingAnswers) {
  Console ui;
  auto head = ui.cli().Head("/healthz");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  auto missing = ui.cli().Get("/docs/");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto wrongMethod = ui.cli().Delete("/login");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
  ASSERT_FALSE(UIAssets().empty());
  for (const UIAsset& a : UIAssets()) {
    SCOPED_TRACE(std::string(a.path));
    auto asset = ui.cli().Get(std::string(a.path));
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->status, 200);
    EXPECT_EQ(asset->body, a.body);
    EXPECT_EQ(asset->Header("Content-Type"), a.content_type);
    EXPECT_FALSE(asset->HasHeader("Cache-Control"));
  }
}

TEST(UIShell, BodiesAreBounded) {
  Console ui;
  std::string big(kUIMaxBody + 1, 'a');
  auto r = postForm(ui.cli(), "/login", "token=" + big);
  // The server answers 413 before reading the body, so the client may see
  // the answer or a connection closed under its upload; never a login.
  if (r) {
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->Header("X-Frame-Options"), "DENY");
  }
  auto small = postForm(ui.cli(), "/login", "token=" + kToken);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 303);
}

// A console on loopback serves only requests that name this machine: a
// page whose own host name was pointed at 127.0.0.1 (DNS rebinding) is
// refused, whatever the path and whatever credentials come along.
TEST(UIShell, LoopbackServesOnlyLoopbackHostNames) {
  Console ui;
  const std::string port = std::to_string(ui.port());
  struct Case {
    std::vector<std::string> hosts;
    int status;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1:" + port}, 200},
      {{"localhost:8765"}, 200},
      {{"LocalHost"}, 200},
      {{"127.0.0.1"}, 200},
      {{"127.1.2.3:9"}, 200},
      {{"[::1]:" + port}, 200},
      {{"[::1]"}, 200},
      {{"[::ffff:127.0.0.1]:" + port}, 200},
      {{"attacker.example"}, 421},
      {{"attacker.example:" + port}, 421},
      {{"localhost.attacker.example"}, 421},
      {{"127.0.0.1.attacker.example"}, 421},
      {{"localhost:8765@attacker.example"}, 421},
      {{"localhost:http"}, 421},
      {{"128.0.0.1"}, 421},
      {{"0.0.0.0"}, 421},
      {{"[::2]:" + port}, 421},
      {{"[::1"}, 421},
      {{""}, 421},
      {{"localhost", "attacker.example"}, 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hosts.empty() ? "" : c.hosts.front());
    for (std::string path : {"/healthz", "/docs", "/api/status"}) {
      // Raw bytes: no client library sends two Host headers.
      std::string request = "GET " + path + " HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n";
      for (const auto& h : c.hosts) request += "Host: " + h + "\r\n";
      const std::string got = testutil::RoundTrip(AF_INET, ui.port(), request + "Connection: close\r\n\r\n");
      EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << path << ": " << got;
      EXPECT_NE(got.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << path;
      if (c.status == 421) {
        EXPECT_TRUE(got.ends_with("\r\n\r\nmisdirected request\n")) << path << ": " << got;
      }
    }
  }
}

// Which address the client reached decides: a console listening on every
// address still checks clients that came through loopback, and cannot
// check the names other clients use for the machine.
TEST(UIShell, HostCheckFollowsTheAddressReached) {
  auto ui = newWebUI(kToken, testConfig(), {.mounts = {testMount()}});
  struct Case {
    std::string local, host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "attacker.example", 421},
      {"127.0.0.53", "attacker.example", 421},
      {"::1", "attacker.example", 421},
      {"::ffff:127.0.0.1", "attacker.example", 421},
      {"::ffff:127.0.0.1", "localhost:1", 200},
      {"192.0.2.10", "runner.lan:8765", 200},
      {"192.0.2.10", "attacker.example", 200},
      {"2001:db8::1", "attacker.example", 200},
      {"::ffff:192.0.2.10", "attacker.example", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local + " " + c.host);
    Request req;
    req.method = "GET";
    req.path = "/healthz";
    req.local_addr = c.local;
    req.headers.emplace("Host", c.host);
    Response res;
    ui->ServeHTTP(req, res);
    EXPECT_EQ(res.status, c.status);
  }
  // The origin check holds on every address: the same origin is the
  // request's own Host.
  for (auto [origin, body] :
       {std::pair<std::string, std::string>{"http://runner.lan:8765", "saved\n"},
        std::pair<std::string, std::string>{"http://evil.example", "cross-origin request\n"}}) {
    SCOPED_TRACE(origin);
    Request req;
    req.method = "POST";
    req.path = "/settings";
    req.local_addr = "192.0.2.10";
    req.headers = {{"Host", "runner.lan:8765"},
                   {"Origin", origin},
                   {"Cookie", sessionCookie()},
                   {"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = "csrf=" + uiFormToken(kToken);
    Response res;
    ui->ServeHTTP(req, res);
    EXPECT_EQ(res.body, body);
  }
}

// A state-changing request from a page of another origin is refused, even
// with the session cookie and the form token: SameSite=Strict lets a page
// on any port of 127.0.0.1 send the cookie. Scripts (no Origin, no
// Referer) and Bearer requests pass.
TEST(UIShell, StateChangingRequestsFromOtherOriginsAreRefused) {
  Console ui;
  const std::string port = std::to_string(ui.port());
  const std::string self = "http://127.0.0.1:" + port;
  const std::string csrf = "csrf=" + uiFormToken(kToken);
  const Headers cookie = {{"Cookie", sessionCookie()}};
  struct Case {
    std::string name;
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"own origin", {{"Origin", self}}, 200},
      {"own origin, upper-case scheme and host", {{"Origin", "HTTP://127.0.0.1:" + port}}, 200},
      {"own referer", {{"Referer", self + "/?ok=rui.ok.saved"}}, 200},
      {"neither", {}, 200},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
      {"another port of the same address", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"same host name, other scheme", {{"Origin", "https://127.0.0.1:" + port}}, 403},
      {"localhost is another host", {{"Origin", "http://localhost:" + port}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"empty origin", {{"Origin", ""}}, 403},
      {"origin with a path", {{"Origin", self + "/x"}}, 403},
      {"foreign referer", {{"Referer", "http://evil.example/page"}}, 403},
      {"referer on another port", {{"Referer", "http://127.0.0.1:1/" + port}}, 403},
      {"referer with user information", {{"Referer", "http://x@127.0.0.1:" + port + "/"}}, 403},
      {"origin decides over referer", {{"Origin", "http://evil.example"}, {"Referer", self + "/"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers withCookie = cookie;
    withCookie.insert(c.headers.begin(), c.headers.end());
    auto r = postForm(ui.cli(), "/settings", csrf, withCookie);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r->body, "cross-origin request\n");
    }
    Headers withBearer = {{"Authorization", "Bearer " + kToken}};
    withBearer.insert(c.headers.begin(), c.headers.end());
    auto b = postForm(ui.cli(), "/settings", "", withBearer);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 200) << "a Bearer request is not checked";
  }
  // The shell's own state-changing routes too; reading stays open.
  for (auto [path, body] : {std::pair<std::string, std::string>{"/lang", "lang=de&back=/"},
                            std::pair<std::string, std::string>{"/login", "token=" + kToken},
                            std::pair<std::string, std::string>{"/logout", csrf}}) {
    SCOPED_TRACE(path);
    auto foreign = postForm(ui.cli(), path, body, {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_TRUE(setCookies(foreign).empty());
    auto own = postForm(ui.cli(), path, body, {{"Origin", self}});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 303);
  }
  auto read = ui.cli().Get("/docs", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
}

TEST(UIServe, AddressErrors) {
  auto ctx = base::Context::Background();
  auto ui = newWebUI(kToken, testConfig());
  // Keeps its port occupied until the end of the test, which makes the first address below one
  // that is already in use.
  Console running;
  const std::string inUse = "127.0.0.1:" + std::to_string(running.port());
  // Besides the occupied port: no port at all, a service name where a number is needed, and 70000,
  // which is above the highest port, 65535. The error must repeat the address as it was given.
  for (const std::string& addr :
       {inUse, std::string("127.0.0.1"), std::string("127.0.0.1:http"), std::string("127.0.0.1:70000")}) {
    auto r = serveUI(ctx, ui, addr, {});
    ASSERT_FALSE(r.ok()) << addr;
    EXPECT_NE(r.error().Message().find("listen tcp " + addr), std::string::npos) << r.error().Message();
  }
}

TEST(UIServe, StopsWhenContextEnds) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto serving = serveUI(ctx, newWebUI(kToken, testConfig()), "127.0.0.1:0", {});
  ASSERT_TRUE(serving.ok());
  testutil::HttpClient cli(serving->Port());
  auto before = cli.Get("/healthz");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  cancel();
  serving->Wait();
  testutil::HttpClient again(serving->Port());
  EXPECT_FALSE(again.Get("/healthz"));
}

}  // namespace
}  // namespace vantrel::console
