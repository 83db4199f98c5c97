// UTF-8 as Go's unicode/utf8 decodes and encodes it, and strconv's quoting
// (Quote and the helpers behind %q).

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/format_internal.h"

namespace vantrel::base {

namespace internal::fmt {

// ---------------------------------------------------------------------------
// UTF-8.

namespace {

// The default bounds accept a whole continuation byte; DecodeRune narrows them for the second byte
// only, after the lead bytes E0, ED, F0 and F4.
bool IsContinuation(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return c >= lo && c <= hi;
}

}  // namespace

// Decodes the character at s[i]. Invalid or incomplete sequences, surrogates
// and overlong forms yield {U+FFFD, 1}, as utf8.DecodeRuneInString does.
Decoded DecodeRune(std::string_view s, size_t i) {
  // Bytes left from i on. Each branch tests n before it reads ahead, so a sequence cut off by the
  // end of s falls through to the error result.
  const size_t n = s.size() - i;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // C0 and C1 are left out because they could only begin overlong forms. The bytes C3 A9 give 3 <<
  // 6 | 0x29 = U+00E9, width 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n >= 2 && IsContinuation(at(1))) return {char32_t(b0 & 0x1F) << 6 | (at(1) & 0x3F), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0, a second byte below A0 would spell a value under 0x800, which is overlong; after
    // ED, one above 9F would spell a surrogate.
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (n >= 3 && IsContinuation(at(1), lo, hi) && IsContinuation(at(2))) {
      return {char32_t(b0 & 0x0F) << 12 | char32_t(at(1) & 0x3F) << 6 | (at(2) & 0x3F), 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0, a second byte below 90 would be overlong (under 0x10000); after F4, one above 8F
    // would pass U+10FFFF.
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (n >= 4 && IsContinuation(at(1), lo, hi) && IsContinuation(at(2)) && IsContinuation(at(3))) {
      return {char32_t(b0 & 0x07) << 18 | char32_t(at(1) & 0x3F) << 12 | char32_t(at(2) & 0x3F) << 6 |
                  (at(3) & 0x3F),
              4};
    }
  }
  // The width stays 1 even if later bytes fitted, so callers retry at the next byte: E2 82 at the
  // end of a text counts as two errors.
  return {kRuneError, 1};
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Appends r in UTF-8; invalid runes become U+FFFD.
void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The number of characters in s; each invalid byte counts as one.
int RuneCount(std::string_view s) {
  int count = 0;
  // Every width is at least 1, so the loop ends, and i stays below s.size() as DecodeRune
  // requires.
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).width) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// strconv's quoting.

namespace {

// Appends r as it appears inside a quoted text: itself when printable, else
// an escape.
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // This comes before the printable test, which would write both characters bare. Only the quote
  // in use is escaped: a double quote inside single quotes stays as it is.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Control characters without a short escape of their own, so 0x1B becomes \x1b.
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  int digits = r < 0x10000 ? 4 : 8;
  out += r < 0x10000 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, char quote, bool ascii_only) {
  out += quote;
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s, i);
    // The width tells a bad byte from a real U+FFFD in the text, which takes three bytes and goes
    // on as a character. A bad byte keeps its value: FF becomes \xff.
    if (d.width == 1 && d.rune == kRuneError) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xF];
    } else {
      AppendEscapedRune(out, d.rune, quote, ascii_only);
    }
    i += d.width;
  }
  out += quote;
}

std::string QuoteRune(char32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
  return out;
}

// strconv.CanBackquote.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s, i);
    i += d.width;
    // Past ASCII only the byte order mark is refused; a properly encoded U+FFFD passes.
    if (d.width > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

}  // namespace internal::fmt

using internal::fmt::AppendQuoted;

std::string Quote(std::string_view s) {
  try {
    std::string out;
    out.reserve(s.size() + 2);
    AppendQuoted(out, s, '"', false);
    return out;
  } catch (...) {
    // Exceptions such as running out of memory stop here. A successful result holds at least its
    // two quotes, so a result without characters means failure.
    return std::string();
  }
}

}  // namespace vantrel::base
