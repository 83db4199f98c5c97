// Counting UTF-8 characters, and strconv's quoting (Quote and the helpers
// behind %q).

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/format_internal.h"

namespace vantrel::base {

namespace internal::fmt {

// ---------------------------------------------------------------------------
// UTF-8.

// The number of characters in s; each invalid byte counts as one.
int RuneCount(std::string_view s) {
  int count = 0;
  for (size_t i = 0; i < s.size(); i += DecodeUTF8(s, i).length) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// strconv's quoting.

namespace {

// Appends r as it appears inside a quoted text: itself when printable, else
// an escape.
void appendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    AppendUTF8(out, r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    AppendUTF8(out, r);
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
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  if (!IsScalarValue(r)) r = kReplacementChar;
  int digits = r < 0x10000 ? 4 : 8;
  out += r < 0x10000 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, char quote, bool ascii_only) {
  out += quote;
  for (size_t i = 0; i < s.size();) {
    const DecodedUTF8 d = DecodeUTF8(s, i);
    if (!d.ok()) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xF];
    } else {
      appendEscapedRune(out, d.code_point, quote, ascii_only);
    }
    i += d.length;
  }
  out += quote;
}

std::string QuoteRune(char32_t r, bool ascii_only) {
  if (!IsScalarValue(r)) r = kReplacementChar;
  std::string out = "'";
  appendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
  return out;
}

// strconv.CanBackquote.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const DecodedUTF8 d = DecodeUTF8(s, i);
    i += d.length;
    if (d.length > 1) {
      if (d.code_point == 0xFEFF) return false;
      continue;
    }
    if (!d.ok()) return false;
    if ((d.code_point < ' ' && d.code_point != '\t') || d.code_point == '`' || d.code_point == 0x7F)
      return false;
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
