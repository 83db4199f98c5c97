#pragma once

// The "cuneiform" display language: English texts written in signs of the
// Unicode Cuneiform block.

#include <string>
#include <string_view>

namespace vantrel::i18n {

// Returns `text` with every word (a run of ASCII letters and apostrophes)
// replaced by its syllable signs. Everything else (blanks, digits,
// punctuation, other scripts, accented letters) and printf placeholders
// such as "%d" or "%.1f" are copied unchanged, so the result can still be
// formatted. Bytes that are not valid UTF-8 come out as U+FFFD. Pure;
// safe on any thread.
std::string Transliterate(std::string_view text);

}  // namespace vantrel::i18n
