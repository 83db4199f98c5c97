/*
 * Runs EscapeHTML over a table of inputs and expected outputs, one parameterised test per pair.
 * The cases cover the ampersand, angle brackets and both quotes, which become numeric entities,
 * and text that must pass unchanged.
 */
#include "base/html.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::base {
namespace {

struct EscapeCase {
  std::string in;
  std::string want;
};

class EscapeHTMLTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeHTMLTest, Escapes) { EXPECT_EQ(EscapeHTML(GetParam().in), GetParam().want); }

// The last pair states its length of 4, since a string built from the bare literal would end at
// the NUL after "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeHTMLTest,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"plain text 123", "plain text 123"},
                      EscapeCase{"a & b", "a &amp; b"},
                      EscapeCase{"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
                      EscapeCase{R"(say "hi")", "say &#34;hi&#34;"}, EscapeCase{"it's", "it&#39;s"},
                      // Already escaped text is escaped again: the function is not idempotent.
                      EscapeCase{"&amp;", "&amp;amp;"},
                      EscapeCase{"/?back=\"x\"&y='z'", "/?back=&#34;x&#34;&amp;y=&#39;z&#39;"},
                      // Multi-byte UTF-8 and stray bytes pass through untouched.
                      EscapeCase{"Français \xF0\x92\x80\xAD", "Français \xF0\x92\x80\xAD"},
                      EscapeCase{std::string("a\0b\xFF", 4), std::string("a\0b\xFF", 4)}));

}  // namespace
}  // namespace vantrel::base
