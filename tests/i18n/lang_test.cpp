/*
 * Checks that Parse turns loose input into one of five codes, with "en" for whatever it does not
 * recognise, and that Name maps a code to its display name. Parse trims and folds case but Name
 * does neither, so "NL" becomes "nl" in Parse and reads "English" in Name.
 */
#include "i18n/lang.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::i18n {
namespace {

struct ParseCase {
  std::string in;
  std::string want;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Normalises) { EXPECT_EQ(Parse(GetParam().in), GetParam().want); }

// The whole trimmed word must match: "fra" and "nl-NL" start with a known code and still give
// "en". Only ASCII blanks are stripped, so the no-break space in the last case stays and spoils
// the match.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTest,
                         ::testing::Values(ParseCase{"nl", "nl"}, ParseCase{"de", "de"},
                                           ParseCase{"fr", "fr"}, ParseCase{"en", "en"},
                                           ParseCase{"cuneiform", "cuneiform"}, ParseCase{" NL ", "nl"},
                                           ParseCase{"\tDe\r\n", "de"}, ParseCase{"CUNEIFORM", "cuneiform"},
                                           ParseCase{"nl-NL", "en"}, ParseCase{"es", "en"},
                                           ParseCase{"english", "en"}, ParseCase{"", "en"},
                                           ParseCase{"   ", "en"}, ParseCase{"n l", "en"},
                                           ParseCase{"fra", "en"}, ParseCase{"fr\xC2\xA0", "en"}));

TEST(Name, NamesEachLanguageInItself) {
  EXPECT_EQ(Name("en"), "English");
  EXPECT_EQ(Name("nl"), "Nederlands");
  EXPECT_EQ(Name("de"), "Deutsch");
  EXPECT_EQ(Name("fr"), "Français");
  EXPECT_EQ(Name("cuneiform"), "Cuneiform");
}

TEST(Name, UnknownCodesAreEnglish) {
  for (const char* code : {"", "es", "NL", "nl-NL", "english", "Cuneiform"}) {
    EXPECT_EQ(Name(code), "English") << code;
  }
}

}  // namespace
}  // namespace vantrel::i18n
