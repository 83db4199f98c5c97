/*
 * Rewrites a text in one pass over its code points: letters gather in a word buffer, which is
 * encoded and emptied when a placeholder or any other character arrives, so the output keeps the
 * input's order.
 */
#include "i18n/cuneiform.h"

#include <cstddef>
#include <span>
#include <vector>

#include "base/utf8.h"
#include "i18n/printf_verb.h"
#include "i18n/syllables.h"
#include "i18n/utf8.h"

namespace vantrel::i18n {
namespace {

bool isWordChar(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'\''; }

}  // namespace

std::string Transliterate(std::string_view text) {
  const std::vector<char32_t> cps = decodeUTF8(text);
  const std::span<const char32_t> all(cps);
  std::string out;
  out.reserve(text.size() * 2);
  std::string word;
  const auto closeWord = [&] {
    if (word.empty()) return;
    out += encodeWord(word);
    word.clear();
  };

  for (std::size_t i = 0; i < cps.size();) {
    // Tested before letters: in "%d" the d would otherwise start a word and become a sign.
    if (const std::size_t n = printfVerb(all.subspan(i)); n > 0) {
      closeWord();
      for (std::size_t k = 0; k < n; ++k) base::AppendUTF8(out, cps[i + k]);
      i += n;
      continue;
    }
    if (isWordChar(cps[i])) {
      word += static_cast<char>(cps[i]);
    } else {
      closeWord();
      base::AppendUTF8(out, cps[i]);
    }
    ++i;
  }
  // A text that ends in a letter still has its last word pending here.
  closeWord();
  return out;
}

}  // namespace vantrel::i18n
