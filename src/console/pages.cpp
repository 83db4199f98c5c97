#include "console/pages.h"

#include <array>

#include "http/http.h"
#include "console/markup.h"
#include "i18n/i18n.h"

namespace vantrel::console {
namespace {

constexpr std::array<std::string_view, 9> kDocSections = {"intro",   "network", "ui",      "settings", "presets",
                                                          "pause",   "upgrade", "api",     "trouble"};

// Catalogue text of `key` in `lang`, as text (escaped when written).
std::string t(std::string_view lang, std::string_view key) { return i18n::T(lang, key); }

}  // namespace

std::string renderLayout(const UILayoutData& d) {
  const std::string& l = d.lang;
  Markup m;
  m << "<!DOCTYPE html>\n<html lang=\"" << l << "\">\n<head>\n<meta charset=\"utf-8\">\n"
    << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    << "<title>" << d.title << " · Vantrel runner</title>\n"
    << "<link rel=\"icon\" href=\"/assets/logo.svg\" type=\"image/svg+xml\">\n"
    << "<link rel=\"stylesheet\" href=\"/assets/style.css\">\n</head>\n"
    << "<body data-modal-title=\"" << t(l, "modal.title") << "\" data-modal-ok=\"" << t(l, "modal.ok")
    << "\" data-modal-cancel=\"" << t(l, "modal.cancel") << "\">\n"
    << "<header class=\"top\">\n<a class=\"brand\" href=\"/\"><img src=\"/assets/logo.svg\" alt=\"\"> "
    << t(l, "rui.brand") << "</a>\n<nav class=\"rui-nav\">\n";
  if (d.authed) m << "<a href=\"/\">" << t(l, "rui.nav.overview") << "</a>\n";
  m << "<a href=\"/docs\">" << t(l, "rui.nav.docs") << "</a>\n" << Trusted(d.lang_pick) << "\n";
  if (d.authed) {
    m << "<form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" << d.csrf
      << "\"><button type=\"submit\">" << t(l, "rui.nav.logout") << "</button></form>\n";
  }
  m << "</nav>\n</header>\n"
    << "<div class=\"frame\"><div class=\"content\"><main class=\"wide\">\n" << Trusted(d.body)
    << "\n</main></div></div>\n"
    << "<script src=\"/assets/confirm.js\"></script>\n<script src=\"/assets/tip.js\"></script>\n"
    << "<script src=\"/assets/langpick.js\"></script>\n<script src=\"/assets/live.js\"></script>\n"
    << "<script src=\"/assets/formkeep.js\"></script>\n"
    << "</body>\n</html>\n";
  return std::move(m).str();
}

std::string renderLogin(std::string_view l, bool bad) {
  Markup m;
  m << "<section class=\"panel rui-login\">\n<h1>" << t(l, "rui.login") << "</h1>\n"
    << "<p class=\"muted\">" << t(l, "rui.loginLead") << "</p>\n"
    << "<pre class=\"code\">sudo vantrel-runner ui-token</pre>\n";
  if (bad) m << "<p class=\"flash bad\">" << t(l, "rui.loginBad") << "</p>\n";
  m << "<form method=\"post\" action=\"/login\">\n<label>" << t(l, "rui.token")
    << " <input type=\"password\" name=\"token\" autocomplete=\"current-password\" required autofocus></label>\n"
    << "<button type=\"submit\">" << t(l, "rui.loginBtn") << "</button>\n</form>\n</section>";
  return std::move(m).str();
}

std::string renderDocs(std::string_view l, std::string_view listen, std::string_view server) {
  Markup m;
  m << "<article class=\"panel rui-doc readme\"><div class=\"mdbody\">\n<h1>" << t(l, "rdoc.title") << "</h1>\n";
  for (std::string_view s : kDocSections) {
    const std::string key = "rdoc." + std::string(s);
    m << "<h2 id=\"" << s << "\">" << t(l, key + ".h") << "</h2>\n<p>" << t(l, key + ".p") << "</p>\n";
  }
  m << "<h2 id=\"commands\">" << t(l, "rdoc.cmd.h") << "</h2>\n<pre><code>"
    << "sudo vantrel-runner ui-token\n"
    << "journalctl -u vantrel-runner -f\n"
    << "sudo -u vantrel-runner docker info\n"
    << "curl -H &#34;Authorization: Bearer $(sudo cat /var/lib/vantrel-runner/ui-token)&#34; http://" << listen
    << "/api/status\n"
    << "curl -X POST -H &#34;Authorization: Bearer …&#34; http://" << listen << "/api/pause</code></pre>\n";
  // Only a web address is linked: the configured server URL is the operator's, but a
  // relative or scripted target has no place here. The page is public, so
  // credentials in the URL are shown as "***@" and left out of the link.
  const std::string help = http::RedactURL(server) + "/help/runners";
  m << "<p>" << t(l, "rdoc.more") << " <a href=\"";
  if (help.starts_with("http://") || help.starts_with("https://")) {
    m << Href(help);
  } else {
    m << "#";
  }
  m << "\">" << help << "</a></p>\n</div></article>";
  return std::move(m).str();
}

}  // namespace vantrel::console
