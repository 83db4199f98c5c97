/*
 * Compares the markup that HTML returns with strings assembled here from the expected flag
 * drawings and menu entries. One test pins the complete markup of a page; the others cut out the
 * toggle, list the menu codes or count substrings to check a single rule. The helpers search for
 * exact attribute sequences, so a change in attribute order in the markup has to be made here as
 * well.
 */
#include "langpick/picker.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "i18n/cuneiform.h"

namespace vantrel::langpick {
namespace {

// Opening tag shared by all the drawings; flag() appends the closing tag.
constexpr std::string_view kFrame = R"svg(<svg class="flag" viewBox="0 0 30 20" width="24" height="16" )svg"
                                    R"svg(aria-hidden="true" focusable="false">)svg";

// The stripes overlap instead of abutting: blue fills all 20 units, white covers the top 13.34 and
// red the top 6.67. That leaves three bands of about 6.67 units, and it works only in this paint
// order.
constexpr std::string_view kNL = R"svg(<rect width="30" height="20" fill="#21468B"/>)svg"
                                 R"svg(<rect width="30" height="13.34" fill="#fff"/>)svg"
                                 R"svg(<rect width="30" height="6.67" fill="#AE1C28"/>)svg";

constexpr std::string_view kDE = R"svg(<rect width="30" height="20" fill="#FFCE00"/>)svg"
                                 R"svg(<rect width="30" height="13.34" fill="#DD0000"/>)svg"
                                 R"svg(<rect width="30" height="6.67" fill="#000"/>)svg";

// The same overpainting sideways: red is 30 wide, white 20 and blue 10, which leaves three columns
// of 10.
constexpr std::string_view kFR = R"svg(<rect width="30" height="20" fill="#ED2939"/>)svg"
                                 R"svg(<rect width="20" height="20" fill="#fff"/>)svg"
                                 R"svg(<rect width="10" height="20" fill="#002395"/>)svg";

// The one drawing with an id. Ids have to be unique in a document, so the tests count this one to
// prove that the flag appears once. The clip path trims the diagonal strokes, whose ends would
// otherwise reach past the 30 by 20 box.
constexpr std::string_view kEN =
    R"svg(<defs>)svg"
    R"svg(<clipPath id="ukc">)svg"
    R"svg(<rect width="30" height="20"/>)svg"
    R"svg(</clipPath>)svg"
    R"svg(</defs>)svg"
    R"svg(<g clip-path="url(#ukc)">)svg"
    R"svg(<rect width="30" height="20" fill="#012169"/>)svg"
    R"svg(<path d="M0,0L30,20M30,0L0,20" stroke="#fff" stroke-width="4"/>)svg"
    R"svg(<path d="M0,0L30,20M30,0L0,20" stroke="#C8102E" stroke-width="1.6"/>)svg"
    R"svg(<path d="M15,0V20M0,10H30" stroke="#fff" stroke-width="6"/>)svg"
    R"svg(<path d="M15,0V20M0,10H30" stroke="#C8102E" stroke-width="3.4"/>)svg"
    R"svg(</g>)svg";

// Drawn on the toggle when the page's code is none of the four menu languages. The half-unit inset
// keeps the one-unit outline inside the box: 0.5 + 29 + 0.5 = 30.
constexpr std::string_view kTile =
    R"svg(<rect x="0.5" y="0.5" width="29" height="19" rx="2" fill="#e9cf9f" stroke="#7a5526"/>)svg"
    R"svg(<text x="15" y="14.5" text-anchor="middle" font-size="12" fill="#3b2a14">𒀭</text>)svg";

std::string flag(std::string_view drawing) { return std::string(kFrame) + std::string(drawing) + "</svg>"; }

// The code fills both value and lang, and the name appears as title, aria-label and visible text.
// Both go in unescaped, so pass only text that needs no escaping.
std::string item(std::string_view code, std::string_view name, std::string_view drawing) {
  return R"(<button type="submit" role="menuitem" name="lang" value=")" + std::string(code) + R"(" lang=")" +
         std::string(code) + R"(" title=")" + std::string(name) + R"(" aria-label=")" + std::string(name) +
         R"(">)" + flag(drawing) + "<span>" + std::string(name) + "</span></button>";
}

// The part of the markup between the opening of the toggle and its end.
std::string toggleOf(const std::string& html) {
  // The toggle is told apart by type="button", because menu entries are submit buttons. The result
  // stops before the closing tag. Markup without a toggle makes substr throw, which fails the
  // test.
  const auto start = html.find(R"(<button type="button")");
  const auto end = html.find("</button>", start);
  return html.substr(start, end - start);
}

// The language codes the menu offers, in order.
std::vector<std::string> menuCodes(const std::string& html) {
  // Compiled once for all calls. Group 1 holds the code, and the pattern needs role, name and
  // value next to each other in that order.
  static const std::regex re(R"re(role="menuitem" name="lang" value="([^"]*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Counts matches that do not overlap. The needle must not be empty, or the position would never
// advance.
std::size_t count(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

// The back address shows the escaping: & turns into &amp; and the double quote into &#34;. German
// is absent from the menu, and the rest keep the order nl, en, fr.
TEST(HTML, GermanPageMarkup) {
  const std::string want =
      R"(<div class="langpick" data-langpick>)"
      R"(<button type="button" class="langpick-btn" aria-haspopup="true" aria-expanded="false" )"
      R"(aria-label="Sprache: Deutsch" title="Deutsch">)" +
      flag(kDE) +
      R"(<span class="langpick-caret" aria-hidden="true">▾</span></button>)"
      R"(<form class="langpick-menu" method="post" action="/lang" role="menu" aria-label="Sprache" hidden>)"
      R"(<input type="hidden" name="back" value="/?a=1&amp;b=&#34;2&#34;">)" +
      item("nl", "Nederlands", kNL) + item("en", "English", kEN) + item("fr", "Français", kFR) +
      "</form></div>";
  EXPECT_EQ(HTML("de", "/lang", R"(/?a=1&b="2")", "", ""), want);
}

// English sits on the toggle and is left out of the menu, so its flag still occurs once.
TEST(HTML, EnglishPageShowsUnionFlagOnlyOnToggle) {
  const std::string html = HTML("en", "/lang", "/", "", "");
  EXPECT_NE(toggleOf(html).find(flag(kEN)), std::string::npos);
  EXPECT_NE(toggleOf(html).find(R"(aria-label="Language: English" title="English")"), std::string::npos);
  EXPECT_EQ(menuCodes(html), (std::vector<std::string>{"nl", "de", "fr"}));
  EXPECT_NE(html.find(R"(role="menu" aria-label="Language" hidden>)"), std::string::npos);
  EXPECT_EQ(count(html, R"(id="ukc")"), 1u);
}

// The word for "Language" is transliterated while the language's own name stays in plain letters.
// No menu entry matches this code, so all four are offered.
TEST(HTML, CuneiformPageShowsTileAndAllLanguages) {
  const std::string html = HTML("cuneiform", "/lang", "/", "", "");
  const std::string toggle = toggleOf(html);
  EXPECT_NE(toggle.find(flag(kTile)), std::string::npos);
  EXPECT_NE(
      toggle.find(R"(aria-label=")" + i18n::Transliterate("Language") + R"(: Cuneiform" title="Cuneiform">)"),
      std::string::npos)
      << toggle;
  EXPECT_EQ(menuCodes(html), (std::vector<std::string>{"nl", "en", "de", "fr"}));
  EXPECT_NE(html.find(item("en", "English", kEN)), std::string::npos);
  EXPECT_EQ(count(html, R"(id="ukc")"), 1u);
}

// An unknown code gets the tile, but its label falls back to English. The menu compares codes and
// not labels, so English is still on offer.
TEST(HTML, UnknownCodeIsTreatedLikeNoTableLanguage) {
  const std::string html = HTML("es", "/lang", "/", "", "");
  EXPECT_NE(toggleOf(html).find(flag(kTile)), std::string::npos);
  EXPECT_NE(toggleOf(html).find(R"(aria-label="Language: English" title="English")"), std::string::npos);
  EXPECT_EQ(menuCodes(html), (std::vector<std::string>{"nl", "en", "de", "fr"}));
}

TEST(HTML, UnionFlagDrawnOncePerPage) {
  for (const char* lang : {"en", "nl", "de", "fr", "cuneiform", "es", ""}) {
    EXPECT_EQ(count(HTML(lang, "/lang", "/", "", ""), R"(id="ukc")"), 1u) << lang;
  }
}

// The comparison is case-sensitive: "NL" matches nothing and leaves the menu whole.
TEST(HTML, MenuOmitsOnlyTheExactCurrentCode) {
  EXPECT_EQ(menuCodes(HTML("nl", "/lang", "/", "", "")), (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(menuCodes(HTML("fr", "/lang", "/", "", "")), (std::vector<std::string>{"nl", "en", "de"}));
  EXPECT_EQ(menuCodes(HTML("NL", "/lang", "/", "", "")), (std::vector<std::string>{"nl", "en", "de", "fr"}));
}

// The extra field follows the form's opening tag directly and precedes the back field. A value
// passed without a field name is dropped completely, and only the back field remains.
TEST(HTML, ExtraHiddenFieldComesBeforeBack) {
  const std::string html = HTML("nl", "/lang", "/docs", "csrf", "t<k>n");
  const std::string fields = R"(<input type="hidden" name="csrf" value="t&lt;k&gt;n">)"
                             R"(<input type="hidden" name="back" value="/docs">)";
  EXPECT_NE(html.find(R"(aria-label="Taal" hidden>)" + fields + R"(<button type="submit")"),
            std::string::npos)
      << html;
  EXPECT_EQ(count(html, R"(type="hidden")"), 2u);

  const std::string plain = HTML("nl", "/lang", "/docs", "", "ignored");
  EXPECT_EQ(count(plain, R"(type="hidden")"), 1u);
  EXPECT_EQ(plain.find("ignored"), std::string::npos);
}

// Covers the action address, the back address and both halves of the extra field. The final search
// makes sure that no raw tag slipped through anywhere else in the markup.
TEST(HTML, EscapesEveryInsertedText) {
  const std::string html = HTML("de", R"(/lang?x="><script>)", R"('/"&<>)", R"(n"x)", R"(v'&)");
  EXPECT_NE(html.find(R"(action="/lang?x=&#34;&gt;&lt;script&gt;")"), std::string::npos);
  EXPECT_NE(html.find(R"(name="back" value="&#39;/&#34;&amp;&lt;&gt;")"), std::string::npos);
  EXPECT_NE(html.find(R"(name="n&#34;x" value="v&#39;&amp;")"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::langpick
