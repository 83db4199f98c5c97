/*
 * Assembles the language picker as one string of markup. HTML writes the toggle button, then a
 * form with the hidden fields and one submit button per language, using the append helpers in
 * document order. Helpers take raw text and escape it themselves, so callers must not escape
 * beforehand.
 */
#include "langpick/picker.h"

#include "base/html.h"
#include "i18n/lang.h"
#include "i18n/lookup.h"
#include "langpick/flags.h"

namespace vantrel::langpick {
namespace {

using base::EscapeHTML;

void appendHidden(std::string& out, std::string_view name, std::string_view value) {
  out += R"(<input type="hidden" name=")";
  out += EscapeHTML(name);
  out += R"(" value=")";
  out += EscapeHTML(value);
  out += R"(">)";
}

void appendToggle(std::string& out, std::string_view lang, const std::string& pickWord) {
  const std::string_view name = i18n::Name(lang);
  // Joined from raw parts and escaped once as a whole; `pickWord` arrives unescaped for this
  // reason.
  std::string label = pickWord;
  label += ": ";
  label += name;
  out += R"(<button type="button" class="langpick-btn" aria-haspopup="true" )"
         R"(aria-expanded="false" aria-label=")";
  out += EscapeHTML(label);
  out += R"(" title=")";
  out += EscapeHTML(name);
  out += R"(">)";
  out += flagSVG(lang);
  out += R"(<span class="langpick-caret" aria-hidden="true">▾</span></button>)";
}

void appendItem(std::string& out, std::string_view code) {
  // Escaped here once, then used for the title, the label and the visible text.
  const std::string name = EscapeHTML(i18n::Name(code));
  // Codes come from kPickerLanguages and need no escaping.
  out += R"(<button type="submit" role="menuitem" name="lang" value=")";
  out += code;
  out += R"(" lang=")";
  out += code;
  out += R"(" title=")";
  out += name;
  out += R"(" aria-label=")";
  out += name;
  out += R"(">)";
  out += flagSVG(code);
  out += "<span>";
  out += name;
  out += "</span></button>";
}

}  // namespace

std::string HTML(std::string_view lang, std::string_view action, std::string_view back,
                 std::string_view fieldName, std::string_view fieldValue) {
  const std::string pickWord = i18n::T(lang, "lang.pick");
  std::string out;
  out.reserve(4096);
  out += R"(<div class="langpick" data-langpick>)";
  appendToggle(out, lang, pickWord);
  out += R"(<form class="langpick-menu" method="post" action=")";
  out += EscapeHTML(action);
  out += R"(" role="menu" aria-label=")";
  out += EscapeHTML(pickWord);
  out += R"(" hidden>)";
  // This optional field and the back path are posted with whichever language button is pressed.
  if (!fieldName.empty()) appendHidden(out, fieldName, fieldValue);
  appendHidden(out, "back", back);
  for (std::string_view code : kPickerLanguages) {
    // For "nl" this leaves en, de and fr. A page language outside the list, such as "cuneiform",
    // gets all four.
    if (code != lang) appendItem(out, code);
  }
  out += "</form></div>";
  return out;
}

}  // namespace vantrel::langpick
