#include "console/pages.h"

#include <array>

#include "base/html.h"
#include "i18n/i18n.h"

namespace vantrel::console {
namespace {

using base::EscapeHTML;

std::string t(std::string_view lang, std::string_view key) { return EscapeHTML(i18n::T(lang, key)); }

// A URL placed in an href: only http and https targets are linked.
std::string safeHref(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return EscapeHTML(url);
  return "#";
}

constexpr std::array<std::string_view, 9> kDocSections = {"intro",   "network", "ui",      "settings", "presets",
                                                          "pause",   "upgrade", "api",     "trouble"};

}  // namespace

std::string renderLayout(const UILayoutData& d) {
  const std::string& l = d.lang;
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"" + EscapeHTML(l) + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>" + EscapeHTML(d.title) + " · Vantrel runner</title>\n";
  h += "<link rel=\"icon\" href=\"/assets/logo.svg\" type=\"image/svg+xml\">\n";
  h += "<link rel=\"stylesheet\" href=\"/assets/style.css\">\n</head>\n";
  h += "<body data-modal-title=\"" + t(l, "modal.title") + "\" data-modal-ok=\"" + t(l, "modal.ok") +
       "\" data-modal-cancel=\"" + t(l, "modal.cancel") + "\">\n";
  h += "<header class=\"top\">\n<a class=\"brand\" href=\"/\"><img src=\"/assets/logo.svg\" alt=\"\"> " +
       t(l, "rui.brand") + "</a>\n<nav class=\"rui-nav\">\n";
  if (d.authed) h += "<a href=\"/\">" + t(l, "rui.nav.overview") + "</a>\n";
  h += "<a href=\"/docs\">" + t(l, "rui.nav.docs") + "</a>\n";
  h += d.lang_pick + "\n";
  if (d.authed) {
    h += "<form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         EscapeHTML(d.csrf) + "\"><button type=\"submit\">" + t(l, "rui.nav.logout") + "</button></form>\n";
  }
  h += "</nav>\n</header>\n";
  h += "<div class=\"frame\"><div class=\"content\"><main class=\"wide\">\n" + d.body + "\n</main></div></div>\n";
  h += "<script src=\"/assets/confirm.js\"></script>\n<script src=\"/assets/tip.js\"></script>\n"
       "<script src=\"/assets/langpick.js\"></script>\n</body>\n</html>\n";
  return h;
}

std::string renderLogin(std::string_view l, bool bad) {
  std::string h = "<section class=\"panel rui-login\">\n<h1>" + t(l, "rui.login") + "</h1>\n";
  h += "<p class=\"muted\">" + t(l, "rui.loginLead") + "</p>\n";
  h += "<pre class=\"code\">sudo vantrel-runner ui-token</pre>\n";
  if (bad) h += "<p class=\"flash bad\">" + t(l, "rui.loginBad") + "</p>\n";
  h += "<form method=\"post\" action=\"/login\">\n<label>" + t(l, "rui.token") +
       " <input type=\"password\" name=\"token\" autocomplete=\"current-password\" required autofocus></label>\n";
  h += "<button type=\"submit\">" + t(l, "rui.loginBtn") + "</button>\n</form>\n</section>";
  return h;
}

std::string renderDocs(std::string_view l, std::string_view listen, std::string_view server) {
  std::string h = "<article class=\"panel rui-doc readme\"><div class=\"mdbody\">\n";
  h += "<h1>" + t(l, "rdoc.title") + "</h1>\n";
  for (std::string_view s : kDocSections) {
    std::string key = "rdoc." + std::string(s);
    h += "<h2 id=\"" + EscapeHTML(s) + "\">" + t(l, key + ".h") + "</h2>\n";
    h += "<p>" + t(l, key + ".p") + "</p>\n";
  }
  std::string addr = EscapeHTML(listen);
  h += "<h2 id=\"commands\">" + t(l, "rdoc.cmd.h") + "</h2>\n<pre><code>";
  h += "sudo vantrel-runner ui-token\n";
  h += "journalctl -u vantrel-runner -f\n";
  h += "sudo -u vantrel-runner docker info\n";
  h += "curl -H &#34;Authorization: Bearer $(sudo cat /var/lib/vantrel-runner/ui-token)&#34; http://" + addr +
       "/api/status\n";
  h += "curl -X POST -H &#34;Authorization: Bearer …&#34; http://" + addr + "/api/pause</code></pre>\n";
  std::string help = std::string(server) + "/help/runners";
  h += "<p>" + t(l, "rdoc.more") + " <a href=\"" + safeHref(help) + "\">" + EscapeHTML(help) + "</a></p>\n";
  h += "</div></article>";
  return h;
}

}  // namespace vantrel::console
