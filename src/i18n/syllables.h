#pragma once

// Writing one word in cuneiform syllable signs.

#include <string>
#include <string_view>

namespace vantrel::i18n {

// The signs for one word (ASCII letters and apostrophes), one code point per
// syllable in UTF-8 with nothing between them; empty when the word has no
// phonemes. Syllables are cut greedily from the left, preferring CVC, then
// CV, then VC, then a single sound; a consonant followed by a vowel is left
// to start the next syllable. Every phoneme ends up in some sign.
std::string encodeWord(std::string_view word);

}  // namespace vantrel::i18n
