/*
 * Converts between UTF-8 bytes and code points. Reading goes through decodeUTF8, which asks
 * decodeOne for one sequence at a time and alone decides what a failure yields; writing is
 * appendUTF8. Both directions put U+FFFD where no valid scalar value exists.
 */
#include "i18n/utf8.h"

#include <cstddef>

namespace vantrel::i18n {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence at text[i]; stores its code point and returns its
// length, or returns 0 when the bytes there are not valid UTF-8.
std::size_t decodeOne(std::string_view text, std::size_t i, char32_t& cp) {
  // Needs i < text.size(), since at(0) is read without a check; the loop in decodeUTF8 ensures it.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const unsigned char b0 = at(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80;  // allowed range of the second byte
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Lands here for stray continuation bytes 80 to BF, for C0 and C1, which could only start
    // overlong forms, and for F5 upwards.
    return 0;
  }
  // The length test must come first, because it keeps at(1) from reading past the end.
  if (left < len || at(1) < lo || at(1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!isContinuation(at(k))) return 0;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask 0x0F, so
  // value runs 0x2, 0x82, 0x20AC.
  char32_t value = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) value = (value << 6) | (at(k) & 0x3F);
  cp = value;
  return len;
}

}  // namespace

std::vector<char32_t> decodeUTF8(std::string_view text) {
  std::vector<char32_t> out;
  // Each step takes at least one byte and pushes one code point, so this never has to grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decodeOne(text, i, cp);
    if (len == 0) {
      out.push_back(kReplacement);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vantrel::i18n
