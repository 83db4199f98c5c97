#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::base {
namespace {

TEST(PercentDecodeTest, DecodesEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string_view in;
    PlusAsSpace plus;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain", PlusAsSpace::no, "plain"},
      {"a%2Fb%3a%40", PlusAsSpace::no, "a/b:@"},
      {"%00%ff", PlusAsSpace::no, std::string("\0\xff", 2)},
      {"a+b", PlusAsSpace::no, "a+b"},
      {"a+b%2B", PlusAsSpace::yes, "a b+"},
      {"%", PlusAsSpace::no, std::nullopt},
      {"ab%4", PlusAsSpace::no, std::nullopt},
      {"%g1", PlusAsSpace::no, std::nullopt},
      {"%1g", PlusAsSpace::yes, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.in, c.plus), c.want) << c.in;
}

// TrimSpace takes every ASCII white space; TrimSpacesAndTabs only HTTP's
// optional white space, so a line break or form feed stays in the value.
TEST(TrimTest, TrimSpaceTakesAllWhiteSpaceTrimSpacesAndTabsOnlyBlanksAndTabs) {
  const struct {
    std::string_view in, space, blanks_tabs;
  } cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {" \t a b \t ", "a b", "a b"},
      {"\r\n\v\fx\f\v\n\r", "x", "\r\n\v\fx\f\v\n\r"},
      {"\t\fchunked\f\t", "chunked", "\fchunked\f"},
      {" \n ", "", "\n"},
      {std::string_view(" \0 ", 3), std::string_view("\0", 1), std::string_view("\0", 1)},
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},  // not ASCII: no white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.space) << testing::PrintToString(c.in);
    EXPECT_EQ(TrimSpacesAndTabs(c.in), c.blanks_tabs) << testing::PrintToString(c.in);
  }
}

TEST(ToLowerTest, LowersASCIILettersOnly) {
  EXPECT_EQ(ToLower("Accept-Language: DE-at, FR;q=0.5"), "accept-language: de-at, fr;q=0.5");
  EXPECT_EQ(ToLower("@[`{\xc3\x9c\xc4\xb0"), "@[`{\xc3\x9c\xc4\xb0");  // neighbours of the letters, Ü, İ
  EXPECT_EQ(ToLower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

TEST(LowerFirstLetterTest, LowersAnASCIICapitalAtTheStartAlone) {
  EXPECT_EQ(LowerFirstLetter("Address already in use"), "address already in use");
  EXPECT_EQ(LowerFirstLetter("EOF"), "eOF");
  EXPECT_EQ(LowerFirstLetter("already lower"), "already lower");
  EXPECT_EQ(LowerFirstLetter(""), "");
  EXPECT_EQ(LowerFirstLetter("Über"), "Über");  // not ASCII
  EXPECT_EQ(LowerFirstLetter("[x"), "[x");
}

TEST(ValidUTF8Test, AcceptsOnlyShortestWellFormedScalars) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\r\n", true},
      {"b\xc3\xbcro \xe2\x82\xac \xf0\x92\x80\x80", true},  // ü, €, a cuneiform sign
      {"\xf4\x8f\xbf\xbf", true},                           // U+10FFFF
      {"\xb8", false},                                      // lone continuation byte
      {"\xc3", false},                                      // cut short at the end
      {"\xe2\x82", false},
      {"\xc3x", false},     // continuation missing
      {"\xc0\xaf", false},  // overlong "/"
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},          // surrogate U+D800
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},  // five-byte form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

}  // namespace
// The published FNV-1a 64-bit test values: a record written by one
// version must check under the next.
TEST(StringsTest, Fnv1a64MatchesTheReferenceValues) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

}  // namespace vantrel::base
