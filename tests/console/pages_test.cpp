#include "console/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "console/markup.h"

namespace vantrel::console {
namespace {

bool has(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }

TEST(UIPages, LayoutEscapesItsValuesAndKeepsReadyMarkup) {
  UILayoutData d;
  d.lang = "en\"x";
  d.title = "<b>&'";
  d.body = "<p id=\"body\">ready</p>";
  d.lang_pick = "<div class=\"langpick\" data-langpick></div>";
  d.authed = true;
  d.csrf = "\"><i>";
  const std::string html = renderLayout(d);
  EXPECT_TRUE(has(html, "<html lang=\"en&#34;x\">")) << html;
  EXPECT_TRUE(has(html, "<title>&lt;b&gt;&amp;&#39; · Vantrel runner</title>")) << html;
  EXPECT_TRUE(has(html, "<main class=\"wide\">\n<p id=\"body\">ready</p>\n</main>")) << html;
  EXPECT_TRUE(has(html, "<a href=\"/docs\">Docs</a>\n<div class=\"langpick\" data-langpick></div>\n"))
      << html;
  EXPECT_TRUE(
      has(html, "name=\"csrf\" value=\"&#34;&gt;&lt;i&gt;\"><button type=\"submit\">Sign out</button>"))
      << html;
  EXPECT_FALSE(has(html, "<i>"));
  EXPECT_TRUE(has(html, "<a href=\"/\">Overview</a>"));

  d.authed = false;
  const std::string visitor = renderLayout(d);
  EXPECT_FALSE(has(visitor, "/logout"));
  EXPECT_FALSE(has(visitor, "<a href=\"/\">Overview</a>"));
  EXPECT_FALSE(has(visitor, "&#34;&gt;&lt;i&gt;")) << "no form token for a visitor";
}

TEST(UIPages, LoginShowsTheRefusalOnlyWhenAsked) {
  const std::string plain = renderLogin("de", false);
  const std::string bad = renderLogin("de", true);
  EXPECT_FALSE(has(plain, "flash bad"));
  EXPECT_TRUE(has(bad, "<p class=\"flash bad\">"));
  EXPECT_TRUE(has(bad, "<pre class=\"code\">sudo vantrel-runner ui-token</pre>"));
  EXPECT_TRUE(has(bad,
                  "<input type=\"password\" name=\"token\" autocomplete=\"current-password\" required "
                  "autofocus>"));
}

TEST(UIPages, DocsEscapeTheAddressesAndLinkOnlyWebServers) {
  struct Case {
    std::string_view listen, server;
    std::string_view status, link;
  };
  const Case cases[] = {
      {"127.0.0.1:8765", "https://forge.example", "http://127.0.0.1:8765/api/status\n",
       "<a href=\"https://forge.example/help/runners\">https://forge.example/help/runners</a>"},
      {"h:1\"><b>", "javascript:alert(1)//", "http://h:1&#34;&gt;&lt;b&gt;/api/status\n",
       "<a href=\"#\">javascript:alert(1)///help/runners</a>"},
      {":8765", "https://x\"><script>", "http://:8765/api/status\n",
       "<a "
       "href=\"https://x&#34;&gt;&lt;script&gt;/help/runners\">https://x&#34;&gt;&lt;script&gt;/help/"
       "runners</a>"},
      {"[::1]:9", "", "http://[::1]:9/api/status\n", "<a href=\"#\">/help/runners</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " " + std::string(c.server));
    const std::string html = renderDocs("en", c.listen, c.server);
    EXPECT_TRUE(has(html, c.status)) << html;
    EXPECT_TRUE(has(html, c.link)) << html;
    EXPECT_FALSE(has(html, "<b>"));
    EXPECT_FALSE(has(html, "<script>"));
  }
}

// The documentation page is public: credentials in the configured server
// URL are neither shown nor linked.
TEST(UIPages, DocsNeverShowTheServerCredentials) {
  struct Case {
    std::string_view server, shown, href;
  };
  const Case cases[] = {
      {"http://alice:pa55w0rd@forge.example", "http://***@forge.example/help/runners",
       "http://forge.example/help/runners"},
      {"https://alice:pa55/w0rd@forge.example:8443/sub", "https://***@forge.example:8443/sub/help/runners",
       "https://forge.example:8443/sub/help/runners"},
      {"HTTPS://pa55w0rd@forge.example", "HTTPS://***@forge.example/help/runners", "#"},
      {"http://a%40b:pa55w0rd%2F@forge.example", "http://***@forge.example/help/runners",
       "http://forge.example/help/runners"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server));
    const std::string html = renderDocs("en", "127.0.0.1:8765", c.server);
    EXPECT_FALSE(has(html, "pa55")) << html;
    EXPECT_FALSE(has(html, "alice")) << html;
    EXPECT_TRUE(has(html, "<a href=\"" + std::string(c.href) + "\">" + std::string(c.shown) + "</a>"))
        << html;
  }
}

// No link the console writes carries user information, whoever supplied
// the URL (a job's web address comes from the forge).
TEST(UIPages, LinksDropUserInformation) {
  struct Case {
    std::string_view url, href;
  };
  const Case cases[] = {
      {"https://u:secret@forge.example/p/-/jobs/1", "https://forge.example/p/-/jobs/1"},
      {"http://***@forge.example/", "http://forge.example/"},
      {"https://a@b:c@forge.example:1?x@y", "https://forge.example:1?x@y"},
      {"https://forge.example/@user", "https://forge.example/@user"},
      {"https://forge.example/p?x=1&y=2", "https://forge.example/p?x=1&amp;y=2"},
      {"/docs", "/docs"},
      {"javascript:alert(1)", "#"},
      {"//evil.example/", "#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    Markup m;
    m << Href(c.url);
    EXPECT_EQ(m.str(), c.href);
  }
}

// A tab title leads with the runner's name, which is data: escaped, and
// never translated, not even on the cuneiform page.
TEST(UIPages, TitleNamesTheRunnerInEveryLanguage) {
  for (std::string_view lang : {"en", "nl", "de", "fr", "cuneiform"}) {
    UILayoutData d;
    d.lang = std::string(lang);
    d.title = "Docs";
    d.runner = "build <host> & co";
    EXPECT_TRUE(has(renderLayout(d), "<title>build &lt;host&gt; &amp; co · Docs</title>")) << lang;
    d.runner.clear();
    EXPECT_TRUE(has(renderLayout(d), "<title>Docs · Vantrel runner</title>")) << lang;
  }
}

// The prose sets every command, path and value it names as code, in every
// translation; a word that merely contains a term ("offline", "cut off")
// stays prose. The address the console listens on is named as given.
TEST(UIPages, DocsSetCommandsAsCodeAndNameTheRealAddress) {
  const std::string_view terms[] = {"vantrel-runner",
                                    "127.0.0.1:8765",
                                    "ui_listen",
                                    "/etc/vantrel-runner/config.yml",
                                    "off",
                                    "vantrel-runner ui-token",
                                    "0600",
                                    "settings.json",
                                    "docker run",
                                    "--cpus",
                                    "--memory",
                                    "--pids-limit",
                                    "image: vantrel/node",
                                    "yay -Syu vantrel-runner",
                                    "GET /api/status",
                                    "/api/settings",
                                    "GET /api/jobs",
                                    "POST /api/pause",
                                    "POST /api/resume",
                                    "journalctl -u vantrel-runner",
                                    "runner_system_failure",
                                    "docker info"};
  for (std::string_view lang : {"en", "nl", "de", "fr"}) {
    SCOPED_TRACE(lang);
    const std::string html = renderDocs(lang, "127.0.0.1:40123\"<b>", "https://forge.example");
    for (std::string_view term : terms) {
      EXPECT_TRUE(has(html, "<code>" + std::string(term) + "</code>")) << term;
    }
    EXPECT_FALSE(has(html, "<code>off</code>line")) << "a term inside a word is prose";
    EXPECT_FALSE(has(html, "cut <code>off</code>"));
    const size_t at = html.find("<p id=\"listen\">");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(
        has(html.substr(at, html.find("</p>", at) - at), "<code>127.0.0.1:40123&#34;&lt;b&gt;</code>"));
    EXPECT_FALSE(has(html, "<b>"));
  }
  const std::string cuneiform = renderDocs("cuneiform", "localhost:9", "");
  EXPECT_TRUE(has(cuneiform, "<code>localhost:9</code>")) << "the address is data, not transliterated";
}

}  // namespace
}  // namespace vantrel::console
