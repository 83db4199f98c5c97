/*
 * Feeds SafeBack a table of return addresses and expects a path on this site to come back
 * unchanged and anything else to become "/".
 */
#include "langpick/safeback.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::langpick {
namespace {

struct BackCase {
  std::string in;
  std::string want;
};

class SafeBackTest : public ::testing::TestWithParam<BackCase> {};

TEST_P(SafeBackTest, KeepsOnlyConsolePaths) { EXPECT_EQ(SafeBack(GetParam().in), GetParam().want); }

// The NUL case passes an explicit length of 4, as a plain literal would end at "/a". Bytes above
// 0x7F are kept, while 0x7F itself and the control characters are refused. A backslash is refused
// anywhere in the address, not just at the front.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeBackTest,
    ::testing::Values(
        // Kept as they are.
        BackCase{"/", "/"}, BackCase{"/docs", "/docs"}, BackCase{"/?ok=rui.ok.saved", "/?ok=rui.ok.saved"},
        BackCase{"/a/b?x=1&y=%2F%2F#frag", "/a/b?x=1&y=%2F%2F#frag"},
        BackCase{"/caf\xC3\xA9", "/caf\xC3\xA9"},
        // Turned into the front page.
        BackCase{"", "/"}, BackCase{"docs", "/"}, BackCase{"//evil.example/x", "/"},
        BackCase{"///evil.example", "/"}, BackCase{"https://evil.example/", "/"},
        BackCase{"javascript:alert(1)", "/"}, BackCase{"/\\evil.example", "/"}, BackCase{"/docs\\x", "/"},
        BackCase{"/\tdocs", "/"}, BackCase{"/docs\r\nSet-Cookie: x", "/"}, BackCase{"/docs\n", "/"},
        BackCase{std::string("/a\0b", 4), "/"}, BackCase{"/a\x7F", "/"}, BackCase{" /docs", "/"}));

}  // namespace
}  // namespace vantrel::langpick
