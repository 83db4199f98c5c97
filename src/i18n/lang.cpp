/*
 * Reduces free-form input to one of five codes and maps codes to display names, with English as
 * the fallback in both.
 */
#include "i18n/lang.h"

namespace vantrel::i18n {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Lang Parse(std::string_view text) {
  std::string code(trim(text));
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Compared after trimming and lower-casing, so " NL " gives "nl", while "nl-NL" has become
  // "nl-nl" and falls through to "en".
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
