#pragma once

// The transliteration reads a whole text as code points (base/utf8.h
// decodes; base::AppendUTF8 writes).

#include <string_view>
#include <vector>

namespace vantrel::i18n {

// The code points of `text`. A byte that does not start a valid UTF-8
// sequence (including overlong forms, surrogates and truncated sequences)
// is read as one U+FFFD and decoding resumes at the next byte, as Go does
// (base::DecodeUTF8).
std::vector<char32_t> decodeUTF8(std::string_view text);

}  // namespace vantrel::i18n
