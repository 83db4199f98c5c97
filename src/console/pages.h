#pragma once

// The console shell's three page templates: the shared layout, the login
// page and the documentation page. They are written through Markup, so
// every inserted value is HTML-escaped; only the ready HTML fields `body`
// and `lang_pick` go in as they are. Pure functions, safe on any thread.

#include <string>
#include <string_view>

namespace vantrel::console {

// The values of the "layout" template.
struct UILayoutData {
  std::string lang;       // language code of the page
  std::string title;      // plain text, the page's own title
  std::string runner;     // the runner's name (data: escaped, never translated), or empty
  std::string body;       // ready HTML of the page content
  std::string lang_pick;  // ready HTML of the language picker
  bool authed = false;    // show the overview link and the logout form
  std::string csrf;       // form token for the logout form
};

// A whole HTML document: head with the title ("<runner> · <title>", or
// "<title> · Vantrel runner" without a runner name), icon and stylesheet; body with
// the modal texts; the top bar (brand, navigation, picker, logout when
// authed); `body` inside frame/content/main.wide; the three scripts.
std::string renderLayout(const UILayoutData& data);

// The login section; `bad` adds the "rui.loginBad" notice.
std::string renderLogin(std::string_view lang, bool bad);

// The documentation article: its sections, the example commands for the
// console at `listen`, and a link to `server` + "/help/runners" (its user
// information redacted: the page is public).
std::string renderDocs(std::string_view lang, std::string_view listen, std::string_view server);

}  // namespace vantrel::console
