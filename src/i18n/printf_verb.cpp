/*
 * Matches a placeholder from left to right with a single position p, which moves past each
 * optional part that is present. For "%.1f" it ends on the "f" at index 3, so the result is 4.
 */
#include "i18n/printf_verb.h"

#include <string_view>

namespace vantrel::i18n {
namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool isFlag(char32_t c) { return c == U'#' || c == U'0' || c == U'-' || c == U'+' || c == U' '; }

bool isVerb(char32_t c) {
  constexpr std::u32string_view kVerbs = U"EGTUXbcdefgopqstvwx";
  return kVerbs.find(c) != std::u32string_view::npos;
}

}  // namespace

std::size_t printfVerb(std::span<const char32_t> text) {
  const std::size_t n = text.size();
  if (n < 2 || text[0] != U'%') return 0;
  if (text[1] == U'%') return 2;

  std::size_t p = 1;
  while (p < n && isFlag(text[p])) ++p;

  if (p < n && text[p] == U'[') {
    // p moves only past a complete "[digits]". Otherwise it stays on the "[", which is no verb,
    // and the result is 0.
    std::size_t q = p + 1;
    while (q < n && isDigit(text[q])) ++q;
    if (q > p + 1 && q < n && text[q] == U']') p = q + 1;
  }

  while (p < n && isDigit(text[p])) ++p;

  if (p + 1 < n && text[p] == U'.' && isDigit(text[p + 1])) {
    p += 1;
    while (p < n && isDigit(text[p])) ++p;
  }

  if (p >= n || !isVerb(text[p])) return 0;
  return p + 1;
}

}  // namespace vantrel::i18n
