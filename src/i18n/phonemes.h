#pragma once

// Phonetic reading of English words for the cuneiform display language.

#include <string_view>
#include <vector>

namespace vantrel::i18n {

// True for the four vowel phonemes "a", "e", "i" and "u"; every other
// phoneme is a consonant.
bool isVowel(std::string_view phoneme);

// Reads `word` (ASCII letters and apostrophes only; other bytes are read
// like an apostrophe, as nothing) as a list of phonemes: letter groups such
// as "igh", "sh" or "qu" first, then single letters, with "o" read as "u".
// Doubled consonant phonemes collapse into one; doubled vowels stay. The
// returned views point at static storage.
std::vector<std::string_view> phonemes(std::string_view word);

}  // namespace vantrel::i18n
