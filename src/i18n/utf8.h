#pragma once

// UTF-8 reading and writing for the transliteration.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::i18n {

// The code points of `text`. A byte that does not start a valid UTF-8
// sequence (including overlong forms, surrogates and truncated sequences)
// is read as one U+FFFD and decoding resumes at the next byte, as Go does.
std::vector<char32_t> decodeUTF8(std::string_view text);

// Appends the UTF-8 form of `cp` to `out`. Values that are no Unicode scalar
// value (surrogates, above U+10FFFF) are written as U+FFFD.
void appendUTF8(std::string& out, char32_t cp);

}  // namespace vantrel::i18n
