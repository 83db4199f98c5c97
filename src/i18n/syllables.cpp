/*
 * Cuts a word's phonemes into syllables and writes a sign for each. At every position encodeWord
 * tries the longest shape first and falls through to a shorter one when the phonemes do not fit or
 * the sign table lacks that syllable.
 */
#include "i18n/syllables.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "i18n/phonemes.h"
#include "i18n/signs.h"

namespace vantrel::i18n {
namespace {

std::optional<char32_t> lookup(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string syllable;
  syllable.reserve(a.size() + b.size() + c.size());
  syllable.append(a).append(b).append(c);
  const auto& table = signTable();
  const auto it = table.find(syllable);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string encodeWord(std::string_view word) {
  const std::vector<std::string_view> ph = phonemes(word);
  const std::size_t n = ph.size();
  // Position k holds a consonant / a vowel; false past the end.
  const auto consonant = [&](std::size_t k) { return k < n && !isVowel(ph[k]); };
  const auto vowel = [&](std::size_t k) { return k < n && isVowel(ph[k]); };
  // Position k is past the end or holds a consonant.
  const auto endOrConsonant = [&](std::size_t k) { return k >= n || !isVowel(ph[k]); };

  std::string out;
  for (std::size_t i = 0; i < n;) {
    std::optional<char32_t> sign;
    // The look at i + 3 saves a consonant for the vowel after it: "save" is s, a, b, e, so "sab"
    // is refused and b starts the next syllable.
    if (consonant(i) && vowel(i + 1) && consonant(i + 2) && endOrConsonant(i + 3)) {
      if ((sign = lookup(ph[i], ph[i + 1], ph[i + 2]))) {
        base::AppendUTF8(out, *sign);
        i += 3;
        continue;
      }
    }
    if (consonant(i) && vowel(i + 1)) {
      sign = lookup(ph[i], ph[i + 1]);
      // Where the table has no sign with e, the one with i stands in.
      if (!sign && ph[i + 1] == "e") sign = lookup(ph[i], "i");
      if (sign) {
        base::AppendUTF8(out, *sign);
        i += 2;
        continue;
      }
    }
    if (vowel(i) && consonant(i + 1) && endOrConsonant(i + 2)) {
      if ((sign = lookup(ph[i], ph[i + 1]))) {
        base::AppendUTF8(out, *sign);
        i += 2;
        continue;
      }
    }
    // A consonant left alone borrows the vowel a: "start" is s, t, a, r, t, and its first s is
    // looked up as "sa".
    sign = vowel(i) ? lookup(ph[i]) : lookup(ph[i], "a");
    if (sign) base::AppendUTF8(out, *sign);
    ++i;
  }
  return out;
}

}  // namespace vantrel::i18n
