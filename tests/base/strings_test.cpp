#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::base {
namespace {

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
}  // namespace vantrel::base
