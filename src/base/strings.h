#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::base {

// Removes ASCII white space (blank, tab, line breaks, vertical tab, form
// feed) at both ends.
std::string_view TrimSpace(std::string_view s);

// Removes blanks and tabs at both ends, and nothing else: HTTP's optional
// white space around a header value or a list element (RFC 9110, OWS),
// where a line break or form feed is no padding but part of the text.
std::string_view TrimSpacesAndTabs(std::string_view s);

// True when `s` holds nothing but ASCII white space.
inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// ASCII lower case.
std::string ToLower(std::string_view s);

// The 64-bit FNV-1a hash of `text`: a check that tells a torn or garbled
// record from a whole one, not a defence against anyone.
uint64_t Fnv1a64(std::string_view text);

// `s` with its first byte in lower case when that is an ASCII capital: a
// system's text as this program's messages carry it after a colon
// ("bind: address already in use"), the way Go's read.
std::string LowerFirstLetter(std::string s);

// ASCII case-insensitive comparison.
bool EqualFold(std::string_view a, std::string_view b);

// Splits on every occurrence of `sep`.
std::vector<std::string> Split(std::string_view s, char sep);

// True when `s` holds a NUL byte: a system call would see only the text
// before it (std::string::c_str() cuts there), so such a text must never
// reach one as a path, an argument or an environment entry.
inline bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// RFC 3986 percent-decoding ("%41" is "A"); any byte may result, NUL
// included. With `plus` set, "+" decodes to a blank, as in an HTML form's
// fields. nullopt when a "%" is not followed by two hex digits.
enum class PlusAsSpace { no, yes };
std::optional<std::string> PercentDecode(std::string_view s, PlusAsSpace plus = PlusAsSpace::no);

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool ValidUTF8(std::string_view s);

}  // namespace vantrel::base
