#pragma once

// Language codes of the console.

#include <string>
#include <string_view>

namespace vantrel::i18n {

// A language code as text. Parse yields one of "en", "nl", "de", "fr" and
// "cuneiform"; other codes may still reach the lookup functions and are
// treated as having no table of their own (English texts).
using Lang = std::string;

// Normalises a requested language (query value, cookie, form field,
// configuration): trims ASCII white space, lower-cases, and returns "de",
// "fr", "nl" or "cuneiform" on an exact match, else "en". No prefix or
// region matching: "nl-NL", "english" and "" all give "en".
Lang Parse(std::string_view text);

// The display name of `lang` in that language itself ("Nederlands",
// "Deutsch", "Français", "Cuneiform"); "English" for "en" and for every
// other code. Independent of the viewer's language.
std::string_view Name(std::string_view lang);

}  // namespace vantrel::i18n
