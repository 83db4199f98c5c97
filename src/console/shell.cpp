#include "console/shell.h"

#include <chrono>
#include <cstring>

#include "base/strings.h"
#include "console/assets.h"
#include "console/http.h"
#include "console/mac.h"
#include "console/net/socket.h"
#include "console/pages.h"
#include "i18n/i18n.h"
#include "langpick/langpick.h"

namespace vantrel::console {
namespace {

constexpr long kSessionMaxAge = 2592000;  // 30 days
constexpr long kLangMaxAge = 31536000;    // 365 days
constexpr std::string_view kBearer = "Bearer ";

void setSecurityHeaders(Response& res) {
  for (const auto& [key, value] : uiSecurityHeaders()) setHeader(res, key, value);
}

bool bearer(const Request& req) {
  std::string header = req.Header("Authorization");
  return header.size() >= kBearer.size() && header.starts_with(kBearer);
}

// "", or ":" and at most five digits: the port part of a Host value.
bool portPart(std::string_view s) {
  if (s.empty()) return true;
  if (s.front() != ':' || s.size() > 6) return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool loopbackV4(std::string_view text) {
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

bool loopbackV6(std::string_view text) {
  in6_addr a{};
  if (::inet_pton(AF_INET6, std::string(text).c_str(), &a) != 1) return false;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const auto* b = reinterpret_cast<const unsigned char*>(&a);
  if (std::memcmp(b, kMapped, sizeof(kMapped)) == 0) return b[12] == 127;
  return std::memcmp(&a, &in6addr_loopback, sizeof(a)) == 0;
}

// Whether a connection came in on a loopback address (as the server reports
// it; IPv4 through a dual-stack socket reads "::ffff:127.0.0.1").
bool loopbackIP(std::string_view ip) { return loopbackV4(ip) || loopbackV6(ip); }

// Whether a Host value names this machine's loopback: "localhost", an
// address in 127.0.0.0/8 or "[::1]", with or without a port. Any port:
// a tunnel (ssh -L) may bring the operator in on another one.
bool loopbackHost(std::string_view host) {
  std::string h = base::ToLower(host);
  if (h.starts_with("[")) {
    size_t close = h.find(']');
    return close != std::string::npos && portPart(std::string_view(h).substr(close + 1)) &&
           loopbackV6(std::string_view(h).substr(1, close - 1));
  }
  size_t colon = h.find(':');
  std::string_view name = std::string_view(h).substr(0, colon);
  if (colon != std::string::npos && !portPart(std::string_view(h).substr(colon))) return false;
  return name == "localhost" || loopbackV4(name);
}

// An authority as origins compare it: lower case, without the default port.
std::string originAuthority(std::string_view authority) {
  std::string a = base::ToLower(authority);
  if (a.ends_with(":80")) a.resize(a.size() - 3);
  return a;
}

// Whether `url` (an Origin value, or a Referer's URL) is on the origin the
// request was sent to: "http://" and the request's Host. The console speaks
// plain HTTP only, so an https origin is another one, and so is "null".
bool sameOrigin(std::string_view url, std::string_view host, bool wholeURL) {
  constexpr std::string_view kScheme = "http://";
  if (host.empty() || url.size() < kScheme.size() ||
      base::ToLower(url.substr(0, kScheme.size())) != kScheme) {
    return false;
  }
  std::string_view authority = url.substr(kScheme.size());
  if (wholeURL) authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of("/?#@\\") != std::string_view::npos) return false;
  return originAuthority(authority) == originAuthority(host);
}

bool safeMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE"; }

// Whether a state-changing request comes from a page of another origin.
// SameSite=Strict does not tell: every port of 127.0.0.1 is the same site,
// so a page served on another local port sends the session cookie along.
// Browsers send Origin on every POST (the console's own forms send the
// console's); Referer stands in where Origin is missing. A request with
// neither is not a page's and passes; the form token still guards the
// forms. Bearer requests need no check: no page can send that header here
// without the console's consent (CORS), which it never gives.
bool crossOrigin(const Request& req) {
  if (safeMethod(req.method) || bearer(req)) return false;
  const std::string host = req.Header("Host");
  if (req.HasHeader("Origin")) return !sameOrigin(req.Header("Origin"), host, false);
  if (req.HasHeader("Referer")) return !sameOrigin(req.Header("Referer"), host, true);
  return false;
}

}  // namespace

Headers uiSecurityHeaders() {
  return {
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
       "form-action 'self'; frame-ancestors 'none'"},
  };
}

void writeCSRFRefusal(Response& res) { writeText(res, 403, "csrf\n"); }

WebUI::WebUI(std::string token, Config cfg, UIOptions opts)
    : cfg_(std::move(cfg)),
      token_(std::move(token)),
      ctx_(opts.ctx),
      runner_name_(std::move(opts.runner_name)) {
  hooks_.Lang = [this](const Request& req) { return lang(req); };
  hooks_.Auth = [this](Response& res, const Request& req) { return auth(res, req); };
  hooks_.CSRF = [this](const Request&) {
    return std::pair<std::string, std::string>("csrf", uiFormToken(token_));
  };
  hooks_.CheckCSRF = [this](const Request& req) { return checkCSRF(req); };
  hooks_.Layout = [this](Response& res, const Request& req, const i18n::Lang& l, const std::string& title,
                         const std::string& body) { layout(res, req, l, title, body); };
  hooks_.DocsURL = "/docs";
  mounts_ = std::move(opts.mounts);
  for (const auto& mount : mounts_) mount(hooks_, mux_);
  registerOwnRoutes();
}

std::shared_ptr<const WebUI> newWebUI(std::string token, const Config& cfg, UIOptions opts) {
  return std::make_shared<const WebUI>(std::move(token), cfg, std::move(opts));
}

void WebUI::registerOwnRoutes() {
  // A body too long for a signed-in route is refused only once the sender
  // is known; signing in and switching the language are open to all.
  mux_.SetGate([this](const Request& req, Response& res) {
    return req.path == "/login" || req.path == "/lang" || auth(res, req);
  });
  mux_.Handle("POST", "/lang", [this](const auto& req, auto& res) { switchLang(req, res); });
  mux_.Handle("GET", "/docs", [this](const auto& req, auto& res) { docs(req, res); });
  mux_.Handle("GET", "/login", [this](const auto& req, auto& res) { loginPage(req, res); });
  mux_.Handle("POST", "/login", [this](const auto& req, auto& res) { login(req, res); });
  mux_.Handle("POST", "/logout", [this](const auto& req, auto& res) { logout(req, res); });
  mux_.Handle("GET", "/healthz", [](const auto&, auto& res) { writeText(res, 200, "ok\n"); });
  for (const UIAsset& asset : UIAssets()) {
    mux_.Handle("GET", std::string(asset.path), [asset](const auto&, auto& res) {
      res.status = 200;
      res.SetContent(std::string(asset.body), std::string(asset.content_type));
    });
  }
}

void WebUI::ServeHTTP(const Request& req, Response& res, const BodyInfo& body) const {
  setSecurityHeaders(res);
  // A client that reached a loopback address must have asked for this
  // machine by name: a web page whose host name was pointed at 127.0.0.1
  // (DNS rebinding) sends its own name. 421: this server does not serve
  // that name; no credential could change the answer.
  if (loopbackIP(req.local_addr) && (req.HeaderCount("Host") != 1 || !loopbackHost(req.Header("Host")))) {
    writeText(res, 421, "misdirected request\n");
    return;
  }
  if (crossOrigin(req)) {
    writeText(res, 403, "cross-origin request\n");
    return;
  }
  if (req.method == "GET") {
    std::string q = queryValue(req, "lang");
    if (!q.empty()) {
      setCookie(
          res,
          UICookie{
              .name = "lang", .value = i18n::Parse(q), .max_age = kLangMaxAge, .same_site_strict = true});
    }
  }
  mux_.Dispatch(req, res, body.truncated);
}

bool WebUI::authed(const Request& req) const {
  if (bearer(req)) {
    const std::string header = req.Header("Authorization");
    return equalSecret(std::string_view(header).substr(kBearer.size()), token_);
  }
  auto session = cookieValue(req, "vtru_session");
  return session && equalSecret(*session, uiSessionValue(token_));
}

bool WebUI::auth(Response& res, const Request& req) const {
  if (authed(req)) return true;
  if (req.path.size() >= 5 && req.path.starts_with("/api/")) {
    res.status = 401;
    res.SetContent("{\"error\":\"unauthorized\"}\n", "application/json");
  } else {
    redirect303(res, "/login");
  }
  return false;
}

bool WebUI::checkCSRF(const Request& req) const {
  if (bearer(req)) return true;
  return equalSecret(formValue(req, "csrf"), uiFormToken(token_));
}

i18n::Lang WebUI::lang(const Request& req) const {
  if (std::string q = queryValue(req, "lang"); !q.empty()) return i18n::Parse(q);
  if (auto cookie = cookieValue(req, "lang")) return i18n::Parse(*cookie);
  if (!cfg_.language.empty()) return i18n::Parse(cfg_.language);
  std::string accept = base::ToLower(req.Header("Accept-Language"));
  for (std::string_view code : {"nl", "de", "fr", "en"}) {
    if (accept.starts_with(code)) return std::string(code);
  }
  return "en";
}

void WebUI::layout(Response& res, const Request& req, const i18n::Lang& l, const std::string& title,
                   const std::string& body) const {
  std::string csrf = uiFormToken(token_);
  const bool signedIn = authed(req);
  // Only a signed-in viewer learns the runner's name: the sign-in and
  // documentation pages are open to anyone who reaches the port.
  UILayoutData data{.lang = l,
                    .title = title,
                    .runner = signedIn && runner_name_ ? runner_name_() : "",
                    .body = body,
                    .lang_pick = langpick::HTML(l, "/lang", pickerBackPath(req), "", ""),
                    .authed = signedIn,
                    .csrf = csrf};
  setHeader(res, "Cache-Control", "no-store");
  res.status = 200;
  res.SetContent(renderLayout(data), "text/html; charset=utf-8");
}

void WebUI::loginPage(const Request& req, Response& res) const {
  i18n::Lang l = lang(req);
  layout(res, req, l, i18n::T(l, "rui.login"), renderLogin(l, !queryValue(req, "bad").empty()));
}

void WebUI::login(const Request& req, Response& res) const {
  std::string given(base::TrimSpace(formValue(req, "token")));
  if (!equalSecret(given, token_)) {
    ctx_.SleepFor(std::chrono::milliseconds(500));
    redirect303(res, "/login?bad=1");
    return;
  }
  setCookie(res, UICookie{.name = "vtru_session",
                          .value = uiSessionValue(token_),
                          .max_age = kSessionMaxAge,
                          .http_only = true,
                          .same_site_strict = true,
                          // Secure only on TLS, and the listener speaks plain HTTP.
                          .secure = false});
  redirect303(res, "/");
}

void WebUI::logout(const Request& req, Response& res) const {
  if (!equalSecret(formValue(req, "csrf"), uiFormToken(token_))) {
    writeCSRFRefusal(res);
    return;
  }
  setCookie(res, UICookie{.name = "vtru_session", .value = "", .max_age = 0});
  redirect303(res, "/login");
}

void WebUI::switchLang(const Request& req, Response& res) const {
  setCookie(res, UICookie{.name = "lang",
                          .value = i18n::Parse(formValue(req, "lang")),
                          .max_age = kLangMaxAge,
                          .http_only = true,
                          .same_site_strict = true});
  redirect303(res, langpick::SafeBack(formValue(req, "back")));
}

void WebUI::docs(const Request& req, Response& res) const {
  i18n::Lang l = lang(req);
  layout(res, req, l, i18n::T(l, "rdoc.title"), renderDocs(l, cfg_.ui_listen, cfg_.url));
}

}  // namespace vantrel::console
