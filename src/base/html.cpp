/*
 * Builds the escaped copy in one pass over the input, so the "&" of a reference just written is
 * never escaped again.
 */
#include "base/html.h"

namespace vantrel::base {

std::string EscapeHTML(std::string_view text) {
  std::string out;
  // Leaves some room for growth; a longer result just reallocates.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

}  // namespace vantrel::base
