#include "console/shell.h"

#include <chrono>

#include "console/assets.h"
#include "console/http.h"
#include "console/mac.h"
#include "console/pages.h"
#include "i18n/i18n.h"
#include "langpick/langpick.h"

namespace vantrel::console {
namespace {

constexpr long kSessionMaxAge = 2592000;  // 30 days
constexpr long kLangMaxAge = 31536000;    // 365 days
constexpr std::string_view kBearer = "Bearer ";

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                        s.front() == '\v' || s.front() == '\f'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\v' || s.back() == '\f'))
    s.remove_suffix(1);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void setSecurityHeaders(httplib::Response& res) {
  for (const auto& [key, value] : uiSecurityHeaders()) setHeader(res, key, value);
}

}  // namespace

httplib::Headers uiSecurityHeaders() {
  return {
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
       "form-action 'self'; frame-ancestors 'none'"},
  };
}

void writeCSRFRefusal(httplib::Response& res) { writeText(res, 403, "csrf\n"); }

webUI::webUI(std::string token, Config cfg, UIOptions opts)
    : cfg_(std::move(cfg)), token_(std::move(token)), ctx_(opts.ctx) {
  hooks_.Lang = [this](const httplib::Request& req) { return lang(req); };
  hooks_.Auth = [this](httplib::Response& res, const httplib::Request& req) { return auth(res, req); };
  hooks_.CSRF = [this](const httplib::Request&) { return std::pair<std::string, std::string>("csrf", uiFormToken(token_)); };
  hooks_.CheckCSRF = [this](const httplib::Request& req) { return checkCSRF(req); };
  hooks_.Layout = [this](httplib::Response& res, const httplib::Request& req, const i18n::Lang& l,
                         const std::string& title, const std::string& body) { layout(res, req, l, title, body); };
  hooks_.DocsURL = "/docs";
  mounts_ = std::move(opts.mounts);
  for (const auto& mount : mounts_) mount(hooks_, mux_);
  registerOwnRoutes();
}

std::shared_ptr<const webUI> newWebUI(std::string token, const Config& cfg, UIOptions opts) {
  return std::make_shared<const webUI>(std::move(token), cfg, std::move(opts));
}

void webUI::registerOwnRoutes() {
  mux_.Handle("POST", "/lang", [this](const auto& req, auto& res) { switchLang(req, res); });
  mux_.Handle("GET", "/docs", [this](const auto& req, auto& res) { docs(req, res); });
  mux_.Handle("GET", "/login", [this](const auto& req, auto& res) { loginPage(req, res); });
  mux_.Handle("POST", "/login", [this](const auto& req, auto& res) { login(req, res); });
  mux_.Handle("POST", "/logout", [this](const auto& req, auto& res) { logout(req, res); });
  mux_.Handle("GET", "/healthz", [](const auto&, auto& res) { writeText(res, 200, "ok\n"); });
  for (const UIAsset& asset : UIAssets()) {
    mux_.Handle("GET", std::string(asset.path), [asset](const auto&, auto& res) {
      res.status = 200;
      res.set_content(std::string(asset.body), std::string(asset.contentType));
    });
  }
}

void webUI::ServeHTTP(const httplib::Request& req, httplib::Response& res, const BodyInfo& body) const {
  setSecurityHeaders(res);
  if (req.method == "GET") {
    std::string q = queryValue(req, "lang");
    if (!q.empty()) {
      setCookie(res, UICookie{.name = "lang", .value = i18n::Parse(q), .max_age = kLangMaxAge,
                              .same_site_strict = true});
    }
  }
  mux_.Dispatch(req, res, body.truncated);
}

bool webUI::authed(const httplib::Request& req) const {
  std::string header = req.get_header_value("Authorization");
  if (header.size() >= kBearer.size() && std::string_view(header).starts_with(kBearer)) {
    return equalSecret(std::string_view(header).substr(kBearer.size()), token_);
  }
  auto session = cookieValue(req, "vtru_session");
  return session && equalSecret(*session, uiSessionValue(token_));
}

bool webUI::auth(httplib::Response& res, const httplib::Request& req) const {
  if (authed(req)) return true;
  if (req.path.size() >= 5 && req.path.starts_with("/api/")) {
    res.status = 401;
    res.set_content("{\"error\":\"unauthorized\"}\n", "application/json");
  } else {
    redirect303(res, "/login");
  }
  return false;
}

bool webUI::checkCSRF(const httplib::Request& req) const {
  if (req.get_header_value("Authorization").starts_with(kBearer)) return true;
  return equalSecret(formValue(req, "csrf"), uiFormToken(token_));
}

i18n::Lang webUI::lang(const httplib::Request& req) const {
  if (std::string q = queryValue(req, "lang"); !q.empty()) return i18n::Parse(q);
  if (auto cookie = cookieValue(req, "lang")) return i18n::Parse(*cookie);
  if (!cfg_.language.empty()) return i18n::Parse(cfg_.language);
  std::string accept = lower(req.get_header_value("Accept-Language"));
  for (std::string_view code : {"nl", "de", "fr", "en"}) {
    if (accept.starts_with(code)) return std::string(code);
  }
  return "en";
}

void webUI::layout(httplib::Response& res, const httplib::Request& req, const i18n::Lang& l,
                   const std::string& title, const std::string& body) const {
  std::string csrf = uiFormToken(token_);
  UILayoutData data{.lang = l,
                    .title = title,
                    .body = body,
                    .lang_pick = langpick::HTML(l, "/lang", pickerBackPath(req), "", ""),
                    .authed = authed(req),
                    .csrf = csrf};
  setHeader(res, "Cache-Control", "no-store");
  res.status = 200;
  res.set_content(renderLayout(data), "text/html; charset=utf-8");
}

void webUI::loginPage(const httplib::Request& req, httplib::Response& res) const {
  i18n::Lang l = lang(req);
  layout(res, req, l, i18n::T(l, "rui.login"), renderLogin(l, !queryValue(req, "bad").empty()));
}

void webUI::login(const httplib::Request& req, httplib::Response& res) const {
  std::string given(trimSpace(formValue(req, "token")));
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

void webUI::logout(const httplib::Request& req, httplib::Response& res) const {
  if (!equalSecret(formValue(req, "csrf"), uiFormToken(token_))) {
    writeCSRFRefusal(res);
    return;
  }
  setCookie(res, UICookie{.name = "vtru_session", .value = "", .max_age = 0});
  redirect303(res, "/login");
}

void webUI::switchLang(const httplib::Request& req, httplib::Response& res) const {
  setCookie(res, UICookie{.name = "lang",
                          .value = i18n::Parse(formValue(req, "lang")),
                          .max_age = kLangMaxAge,
                          .http_only = true,
                          .same_site_strict = true});
  redirect303(res, langpick::SafeBack(formValue(req, "back")));
}

void webUI::docs(const httplib::Request& req, httplib::Response& res) const {
  i18n::Lang l = lang(req);
  layout(res, req, l, i18n::T(l, "rdoc.title"), renderDocs(l, cfg_.ui_listen, cfg_.url));
}

}  // namespace vantrel::console
