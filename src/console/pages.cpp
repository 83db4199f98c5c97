#include "console/pages.h"

#include <vector>

#include "console/markup.h"
#include "http/http.h"
#include "i18n/i18n.h"

namespace vantrel::console {
namespace {

// The documentation's sections in order, each with the commands, paths
// and values its prose names, which are set as code. Every translation
// writes them unchanged; a section's terms are matched left to right,
// longest first where two start at one place.
struct DocSection {
  std::string_view name;
  std::vector<std::string_view> code;
};

const std::vector<DocSection>& docSections() {
  static const std::vector<DocSection> sections = {
      {"intro", {"vantrel-runner"}},
      {"network", {}},
      {"ui",
       {"/etc/vantrel-runner/config.yml", "vantrel-runner ui-token", "127.0.0.1:8765", "ui_listen", "0600",
        "off"}},
      {"settings", {"settings.json", "docker run", "--pids-limit", "--memory", "--cpus"}},
      {"presets", {"image: vantrel/node"}},
      {"pause", {}},
      {"upgrade", {"yay -Syu vantrel-runner"}},
      {"api", {"GET /api/status", "/api/settings", "GET /api/jobs", "POST /api/pause", "POST /api/resume"}},
      {"trouble",
       {"journalctl -u vantrel-runner", "runner_system_failure", "vantrel-runner", "docker info",
        "ui_listen"}},
  };
  return sections;
}

// Catalogue text of `key` in `lang`, as text (escaped when written).
std::string t(std::string_view lang, std::string_view key) { return i18n::T(lang, key); }

// Whether `term` stands at `at` in `text` as a whole: after a blank or "("
// and before a blank, punctuation or the end ("off" in "(set it to off)",
// not in "offline").
bool standsAt(std::string_view text, size_t at, std::string_view term) {
  if (text.substr(at, term.size()) != term) return false;
  if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '(') return false;
  const size_t end = at + term.size();
  return end == text.size() || std::string_view(" ,.;:)").find(text[end]) != std::string_view::npos;
}

// Writes the prose `text` with every one of `terms` in it set as code.
void proseWithCode(Markup& m, std::string_view text, const std::vector<std::string_view>& terms) {
  size_t plain = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    for (std::string_view term : terms) {
      if (!standsAt(text, at, term)) continue;
      m << text.substr(plain, at - plain) << "<code>" << term << "</code>";
      at += term.size() - 1;
      plain = at + 1;
      break;
    }
  }
  m << text.substr(plain);
}

}  // namespace

std::string renderLayout(const UILayoutData& d) {
  const std::string& l = d.lang;
  Markup m;
  m << "<!DOCTYPE html>\n<html lang=\"" << l << "\">\n<head>\n<meta charset=\"utf-8\">\n"
    << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    << "<title>";
  if (d.runner.empty()) {
    // Fixed text: do not reword.
    m << d.title << " · Vantrel runner";
  } else {
    m << d.runner << " · " << d.title;
  }
  m << "</title>\n"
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
    << "<div class=\"frame\"><div class=\"content\"><main class=\"wide\">\n"
    << Trusted(d.body) << "\n</main></div></div>\n"
    << "<script src=\"/assets/confirm.js\"></script>\n<script src=\"/assets/tip.js\"></script>\n"
    << "<script src=\"/assets/langpick.js\"></script>\n<script src=\"/assets/live.js\"></script>\n"
    << "<script src=\"/assets/formkeep.js\"></script>\n"
    << "</body>\n</html>\n";
  return std::move(m).str();
}

std::string renderLogin(std::string_view l, bool bad) {
  Markup m;
  // The command shown is a fixed text: do not reword.
  m << "<section class=\"panel rui-login\">\n<h1>" << t(l, "rui.login") << "</h1>\n"
    << "<p class=\"muted\">" << t(l, "rui.loginLead") << "</p>\n"
    << "<pre class=\"code\">sudo vantrel-runner ui-token</pre>\n";
  if (bad) m << "<p class=\"flash bad\">" << t(l, "rui.loginBad") << "</p>\n";
  m << "<form method=\"post\" action=\"/login\">\n<label>" << t(l, "rui.token")
    << " <input type=\"password\" name=\"token\" autocomplete=\"current-password\" required "
       "autofocus></label>\n"
    << "<button type=\"submit\">" << t(l, "rui.loginBtn") << "</button>\n</form>\n</section>";
  return std::move(m).str();
}

std::string renderDocs(std::string_view l, std::string_view listen, std::string_view server) {
  Markup m;
  m << "<article class=\"panel rui-doc readme\"><div class=\"mdbody\">\n<h1>" << t(l, "rdoc.title")
    << "</h1>\n";
  for (const DocSection& s : docSections()) {
    const std::string key = "rdoc." + std::string(s.name);
    m << "<h2 id=\"" << s.name << "\">" << t(l, key + ".h") << "</h2>\n<p>";
    proseWithCode(m, t(l, key + ".p"), s.code);
    m << "</p>\n";
    if (s.name == "ui") {
      // The address this console was started on, beside the default the
      // prose names.
      const std::string here = t(l, "rdoc.ui.here");
      const size_t slot = here.find("%s");
      m << "<p id=\"listen\">" << here.substr(0, slot);
      if (slot != std::string::npos) m << "<code>" << listen << "</code>" << here.substr(slot + 2);
      m << "</p>\n";
    }
  }
  // Fixed texts, the first three commands: do not reword.
  m << "<h2 id=\"commands\">" << t(l, "rdoc.cmd.h") << "</h2>\n<pre><code>"
    << "sudo vantrel-runner ui-token\n"
    << "journalctl -u vantrel-runner -f\n"
    << "sudo -u vantrel-runner docker info\n"
    << "curl -H &#34;Authorization: Bearer $(sudo cat /var/lib/vantrel-runner/ui-token)&#34; http://"
    << listen << "/api/status\n"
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
