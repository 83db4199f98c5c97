#pragma once

// UTF-8 read and written as Go's unicode/utf8 does: the program's one
// decoder. A byte that does not start a well-formed sequence (RFC 3629:
// shortest form, no surrogate, nothing above U+10FFFF) decodes as U+FFFD
// of length 1, and reading goes on at the next byte; the fault says why.
// What a caller makes of a faulty byte is its own: Quote writes it as
// "\x..", the transliteration as U+FFFD, ValidUTF8 refuses the text.
// Pure functions; no allocation but the appended bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Why the bytes at an offset are no well-formed sequence. The first fault
// met while reading the sequence byte by byte is the one reported.
enum class UTF8Fault {
  kNone,
  kInvalid,     // a byte that starts no sequence (a lone continuation byte,
                // 0xF8..0xFF), or a lead byte followed by one that is no
                // continuation byte
  kOverlong,    // a longer form than the code point needs (lead 0xC0 or 0xC1,
                // 0xE0 then 0x80..0x9F, 0xF0 then 0x80..0x8F)
  kSurrogate,   // U+D800..U+DFFF (0xED then 0xA0..0xBF)
  kOutOfRange,  // above U+10FFFF (lead 0xF5..0xF7, 0xF4 then 0x90..0xBF)
  kTruncated,   // the text ends inside a sequence that was well formed so far
};

struct DecodedUTF8 {
  char32_t code_point;  // kReplacementChar when `fault` is set
  size_t length;        // the bytes taken: 1 when `fault` is set
  UTF8Fault fault;

  bool ok() const { return fault == UTF8Fault::kNone; }
};

// Decodes the sequence at s[i]; i < s.size(). A well-formed U+FFFD in the
// text decodes as itself with length 3 and no fault.
DecodedUTF8 DecodeUTF8(std::string_view s, size_t i);

// Whether `cp` is a Unicode scalar value: at most U+10FFFF, no surrogate.
bool IsScalarValue(char32_t cp);

// Appends the UTF-8 form of `cp` to `out`; a value that is no scalar value
// is written as U+FFFD.
void AppendUTF8(std::string& out, char32_t cp);

}  // namespace vantrel::base
