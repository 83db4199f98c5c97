#pragma once

// The web console shell: sign-in with the console token, the session
// cookie and form token, security headers, language resolution, the page
// layout, the documentation page, the health probe and the static assets.
// Further routes (the settings pages and the local API) are mounted onto
// its router and borrow its checks through UIHooks.
//
//   auto ui = newWebUI(token, cfg, {.mounts = {mountSettings}, .ctx = ctx});
//   auto serving = serveUI(ctx, ui, cfg.ui_listen, warn);

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "console/httpmessage.h"
#include "console/httpserver.h"
#include "console/router.h"
#include "i18n/lang.h"

namespace vantrel::console {

// The parts of the runner configuration the console reads.
struct Config {
  std::string url;        // forge base URL, no trailing "/"
  std::string ui_listen;  // listen address, shown on the documentation page
  std::string language;   // configured default language; may be empty
};

// What the shell lends to mounted routes. Every hook is safe to call from
// many request threads at once.
struct UIHooks {
  // The viewer's language: query "lang", cookie "lang", configured
  // language, Accept-Language prefix, else "en".
  std::function<i18n::Lang(const Request&)> Lang;
  // The authentication gate. On false it has already answered (401 JSON for
  // "/api/" paths, else 303 to "/login").
  std::function<bool(Response&, const Request&)> Auth;
  // The hidden form field to embed: ("csrf", form token).
  std::function<std::pair<std::string, std::string>(const Request&)> CSRF;
  // The form-token check; the caller answers a false with 403 "csrf\n"
  // (see writeCSRFRefusal).
  std::function<bool(const Request&)> CheckCSRF;
  // Renders a whole page around `body` (status 200, no-store).
  std::function<void(Response&, const Request&, const i18n::Lang& lang, const std::string& title,
                     const std::string& body)>
      Layout;
  // The documentation page's path.
  std::string DocsURL;
};

// Registers further routes; called once by newWebUI, after the hooks are
// ready and before the shell's own routes.
using UIMount = std::function<void(const UIHooks&, UIRouter&)>;

struct UIOptions {
  std::vector<UIMount> mounts;
  // Ends the half-second pause after a wrong login token early.
  base::Context ctx = base::Context::Background();
  // The runner's name, which a signed-in viewer's tab titles lead with;
  // unset or empty leaves it out. Called once per page from request threads.
  std::function<std::string()> runner_name = nullptr;
};

// The four security headers every console response carries.
Headers uiSecurityHeaders();

// The answer to a failed form-token check: 403, plain text "csrf\n".
void writeCSRFRefusal(Response& res);

// One console. Read-only after construction, so requests need no lock.
class WebUI {
 public:
  WebUI(std::string token, Config cfg, UIOptions opts);
  WebUI(const WebUI&) = delete;
  WebUI& operator=(const WebUI&) = delete;

  // The single entry for every request: sets the security headers; answers
  // 421 when the client reached a loopback address (req.local_addr) but its
  // Host names no loopback address or "localhost"; answers 403 to a
  // state-changing request without a Bearer header whose Origin (else
  // Referer) is not "http://" plus its Host; sets the non-HttpOnly "lang"
  // cookie for a GET with a "lang" query, then routes. `body` says whether
  // the server cut the request body short.
  void ServeHTTP(const Request& req, Response& res, const BodyInfo& body = {}) const;

  const UIHooks& hooks() const { return hooks_; }

 private:
  bool authed(const Request& req) const;
  bool auth(Response& res, const Request& req) const;
  bool checkCSRF(const Request& req) const;
  i18n::Lang lang(const Request& req) const;
  void layout(Response& res, const Request& req, const i18n::Lang& lang, const std::string& title,
              const std::string& body) const;

  void loginPage(const Request& req, Response& res) const;
  void login(const Request& req, Response& res) const;
  void logout(const Request& req, Response& res) const;
  void switchLang(const Request& req, Response& res) const;
  void docs(const Request& req, Response& res) const;
  void registerOwnRoutes();

  Config cfg_;
  std::string token_;
  std::vector<UIMount> mounts_;  // kept: mounted routes may point into what they own
  base::Context ctx_;
  std::function<std::string()> runner_name_;
  UIHooks hooks_;
  UIRouter mux_;
};

// Builds the shell for console token `token` (used exactly as given) and
// configuration `cfg` (url, ui_listen, language): fills the hooks, runs
// every mount, then registers the shell's own routes and every asset of
// UIAssets() at its path.
std::shared_ptr<const WebUI> newWebUI(std::string token, const Config& cfg, UIOptions opts = {});

}  // namespace vantrel::console
