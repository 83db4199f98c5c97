#pragma once

// The text routines under Format and Quote: counting UTF-8 characters,
// Go's unicode.IsPrint, strconv's quoting and
// strconv.FormatFloat. Internal to base.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace vantrel::base::internal::fmt {

// Digits of base 16; index 16 holds the letter of the "0x" prefix.
inline constexpr char kLowerHex[] = "0123456789abcdefx";
inline constexpr char kUpperHex[] = "0123456789ABCDEFX";

// ---------------------------------------------------------------------------
// UTF-8 (format_quote.cpp); decoding and encoding are base/utf8.h's.

// The number of characters in s; each invalid byte counts as one.
int RuneCount(std::string_view s);

// ---------------------------------------------------------------------------
// Printable characters (format_printable.cpp).

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and
// the ASCII space.
bool IsPrint(char32_t r);

// ---------------------------------------------------------------------------
// strconv's quoting (format_quote.cpp).

// Appends s between `quote` characters with Go's escapes; invalid UTF-8
// bytes become \x... With ascii_only, every non-ASCII character is escaped
// too (strconv.QuoteToASCII).
void AppendQuoted(std::string& out, std::string_view s, char quote, bool ascii_only);

// strconv.QuoteRune (or QuoteRuneToASCII): r in single quotes, escaped as
// needed; invalid runes become U+FFFD.
std::string QuoteRune(char32_t r, bool ascii_only);

// strconv.CanBackquote: whether s can be written unchanged between
// backquotes (valid UTF-8, no control characters but tab, no backquote, no
// byte order mark).
bool CanBackquote(std::string_view s);

// ---------------------------------------------------------------------------
// Floating-point numbers (format_number.cpp).

// strconv.FormatFloat(v, fmt, prec, 64) for fmt among 'b', 'e', 'E', 'f',
// 'g', 'G', 'x' and 'X'; prec < 0 asks for the fewest digits that read back
// as v. NaN and the infinities come out as "NaN", "+Inf" and "-Inf".
std::string FormatFloat(double v, char fmt, int prec);

}  // namespace vantrel::base::internal::fmt
