/*
 * Turns a string into code points, moving on after each by the number of bytes the decoder
 * reports.
 */
#include "i18n/utf8.h"

#include <cstddef>

#include "base/utf8.h"

namespace vantrel::i18n {

std::vector<char32_t> decodeUTF8(std::string_view text) {
  std::vector<char32_t> out;
  // Reserves for the largest case, one code point per byte.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::DecodedUTF8 d = base::DecodeUTF8(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

}  // namespace vantrel::i18n
