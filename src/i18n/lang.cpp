/*
 * Maps free-form input to one of five language codes, and codes to display names, with English as
 * the fallback in both.
 */
#include "i18n/lang.h"

#include "base/strings.h"

namespace vantrel::i18n {

Lang Parse(std::string_view text) {
  const std::string code = base::ToLower(base::TrimSpace(text));
  // Compared after trimming and lower-casing, so " DE " gives "de".
  if (code == "de" || code == "fr" || code == "nl" || code == "cuneiform") return code;
  return "en";
}

std::string_view Name(std::string_view lang) {
  if (lang == "nl") return "Nederlands";
  if (lang == "de") return "Deutsch";
  if (lang == "fr") return "Français";
  if (lang == "cuneiform") return "Cuneiform";
  return "English";
}

}  // namespace vantrel::i18n
