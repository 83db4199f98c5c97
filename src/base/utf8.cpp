/*
 * Converts between UTF-8 bytes and code points, one character per call. DecodeUTF8 sorts the lead
 * byte, checks the bytes after it and only then assembles the code point. Every fault comes back
 * as the replacement character with length 1, so a caller that adds the length moves on by one
 * byte and tries again there.
 */
#include "base/utf8.h"

namespace vantrel::base {

namespace {

bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

DecodedUTF8 DecodeUTF8(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto fault = [](UTF8Fault f) { return DecodedUTF8{kReplacementChar, 1, f}; };
  // Needs i < s.size(): the lead byte is read without a bounds check.
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1, UTF8Fault::kNone};
  size_t len = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
  } else if (b0 == 0xC0 || b0 == 0xC1) {
    return fault(UTF8Fault::kOverlong);  // every code point they start is below U+0080
  } else if (b0 >= 0xF5 && b0 <= 0xF7) {
    return fault(UTF8Fault::kOutOfRange);
  } else {
    return fault(UTF8Fault::kInvalid);
  }
  const size_t left = s.size() - i;
  for (size_t k = 1; k < len; ++k) {
    // Tested byte by byte, before the read: E2 82 at the end of the text is truncated, but E2 41
    // is invalid.
    if (k >= left) return fault(UTF8Fault::kTruncated);
    if (!isContinuation(at(k))) return fault(UTF8Fault::kInvalid);
    if (k > 1) continue;
    // The second byte alone tells the forms that the lead byte allows but
    // UTF-8 does not.
    if ((b0 == 0xE0 && at(1) < 0xA0) || (b0 == 0xF0 && at(1) < 0x90)) return fault(UTF8Fault::kOverlong);
    if (b0 == 0xED && at(1) > 0x9F) return fault(UTF8Fault::kSurrogate);
    if (b0 == 0xF4 && at(1) > 0x8F) return fault(UTF8Fault::kOutOfRange);
  }
  // The mask keeps the lead byte's payload, 0x0F for three bytes: E2 82 AC gives 0x2, then 0x82,
  // then 0x20AC.
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (at(k) & 0x3F);
  return {cp, len, UTF8Fault::kNone};
}

bool IsScalarValue(char32_t cp) { return cp <= kMaxCodePoint && !(cp >= 0xD800 && cp <= 0xDFFF); }

void AppendUTF8(std::string& out, char32_t cp) {
  // Replaced before the size is chosen, so surrogates are not encoded and four bytes suffice for
  // the rest.
  if (!IsScalarValue(cp)) cp = kReplacementChar;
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

}  // namespace vantrel::base
