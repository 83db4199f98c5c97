#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vantrel::base {
namespace {

TEST(UTF8Test, DecodesOneSequenceAndNamesItsFault) {
  const UTF8Fault none = UTF8Fault::kNone, invalid = UTF8Fault::kInvalid, overlong = UTF8Fault::kOverlong,
                  surrogate = UTF8Fault::kSurrogate, range = UTF8Fault::kOutOfRange,
                  truncated = UTF8Fault::kTruncated;
  const struct {
    std::string text;
    size_t at;
    char32_t code_point;
    size_t length;
    UTF8Fault fault;
  } cases[] = {
      {"A", 0, U'A', 1, none},
      {std::string("\0", 1), 0, 0, 1, none},
      {"\x7f", 0, 0x7F, 1, none},
      {"\xc2\x80", 0, 0x80, 2, none},        // the smallest two-byte form
      {"\xc3\xbc!", 0, 0xFC, 2, none},       // ü, then more text
      {"\xdf\xbf", 0, 0x7FF, 2, none},       // the largest two-byte form
      {"\xe0\xa0\x80", 0, 0x800, 3, none},   // the smallest three-byte form
      {"\xe2\x82\xac", 0, 0x20AC, 3, none},  // €
      {"\xed\x9f\xbf", 0, 0xD7FF, 3, none},  // just below the surrogates
      {"\xee\x80\x80", 0, 0xE000, 3, none},  // just above them
      {"\xef\xbf\xbd", 0, 0xFFFD, 3, none},  // U+FFFD itself is no fault
      {"\xf0\x90\x80\x80", 0, 0x10000, 4, none},
      {"\xf0\x92\x80\x80", 0, 0x12000, 4, none},  // a cuneiform sign
      {"\xf4\x8f\xbf\xbf", 0, 0x10FFFF, 4, none},
      {"a\xc3\xbc", 1, 0xFC, 2, none},       // at an offset
      {"\xc0\xaf", 0, 0xFFFD, 1, overlong},  // "/" in two bytes
      {"\xc1\xbf", 0, 0xFFFD, 1, overlong},
      {"\xe0\x80\xaf", 0, 0xFFFD, 1, overlong},
      {"\xe0\x9f\xbf", 0, 0xFFFD, 1, overlong},
      {"\xf0\x8f\xbf\xbf", 0, 0xFFFD, 1, overlong},
      {"\xed\xa0\x80", 0, 0xFFFD, 1, surrogate},  // U+D800
      {"\xed\xbf\xbf", 0, 0xFFFD, 1, surrogate},  // U+DFFF
      {"\xf4\x90\x80\x80", 0, 0xFFFD, 1, range},  // U+110000
      {"\xf5\x80\x80\x80", 0, 0xFFFD, 1, range},
      {"\xf7\xbf\xbf\xbf", 0, 0xFFFD, 1, range},
      {"\xc3", 0, 0xFFFD, 1, truncated},
      {"\xe2\x82", 0, 0xFFFD, 1, truncated},
      {"\xf0\x92\x80", 0, 0xFFFD, 1, truncated},
      {"x\xe2", 1, 0xFFFD, 1, truncated},
      {"\x80", 0, 0xFFFD, 1, invalid},  // lone continuation bytes
      {"\xbf", 0, 0xFFFD, 1, invalid},
      {"\xc3\xbc", 1, 0xFFFD, 1, invalid},  // the middle of a sequence
      {"\xc3x", 0, 0xFFFD, 1, invalid},     // continuation missing
      {"\xe2\x82x", 0, 0xFFFD, 1, invalid},
      {"\xf0\x92\x80x", 0, 0xFFFD, 1, invalid},
      {"\xe2\xc3\xbc", 0, 0xFFFD, 1, invalid},          // a new lead byte inside
      {"\xf8\x88\x80\x80\x80", 0, 0xFFFD, 1, invalid},  // five-byte form
      {"\xff", 0, 0xFFFD, 1, invalid},
      // The first fault met counts: a bad second byte before the end.
      {"\xe0\x80", 0, 0xFFFD, 1, overlong},
      {"\xed\xa0", 0, 0xFFFD, 1, surrogate},
      {"\xf4\x90", 0, 0xFFFD, 1, range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at " + std::to_string(c.at));
    const DecodedUTF8 d = DecodeUTF8(c.text, c.at);
    EXPECT_EQ(d.code_point, c.code_point);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.fault, c.fault);
    EXPECT_EQ(d.ok(), c.fault == none);
  }
}

TEST(UTF8Test, EncodesScalarValuesAndReplacesTheRest) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {U'A', "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
      {0xFFFFFFFF, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    AppendUTF8(out, c.code_point);
    EXPECT_EQ(out, "<" + c.bytes) << std::hex << static_cast<uint32_t>(c.code_point);
    EXPECT_EQ(IsScalarValue(c.code_point), c.bytes != "\xef\xbf\xbd")
        << std::hex << static_cast<uint32_t>(c.code_point);
    // What is written reads back as written.
    const DecodedUTF8 d = DecodeUTF8(c.bytes, 0);
    EXPECT_TRUE(d.ok());
    EXPECT_EQ(d.length, c.bytes.size());
    EXPECT_EQ(d.code_point, IsScalarValue(c.code_point) ? c.code_point : kReplacementChar);
  }
}

}  // namespace
}  // namespace vantrel::base
