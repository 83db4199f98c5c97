#include "ci/mask.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vantrel::ci {
namespace {

using Strings = std::vector<std::string>;

struct MaskCase {
  const char* name;
  Strings secrets;
  std::string text;
  std::string want;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, Masks) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(Mask(c.text, c.secrets), c.want);
  // A prepared Masker gives the same result as the one-off routine.
  EXPECT_EQ(Masker(c.secrets).Apply(c.text), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTest,
    testing::Values(
        MaskCase{"NoSecrets", {}, "token abcdefgh", "token abcdefgh"},
        MaskCase{"EmptyText", {"abcdefgh"}, "", ""},
        MaskCase{"EightBytesMaskedInPlace", {"abcdefgh"}, "pw=abcdefgh;", "pw=[MASKED];"},
        MaskCase{"EveryOccurrence", {"abcdefgh"}, "abcdefgh x abcdefgh", "[MASKED] x [MASKED]"},
        MaskCase{"SevenBytesInTheClear", {"abcdefg"}, "pw=abcdefg", "pw=abcdefg"},
        MaskCase{"BlankValueIgnored", {"          "}, "a          b", "a          b"},
        MaskCase{"BlanksAroundKept", {"  secret  "}, "x  secret  y", "x[MASKED]y"},
        MaskCase{"ShortSecretInsideLongerFirst", {"abcdefgh", "abcdefghijkl"}, "x abcdefghijkl y",
                 "x [MASKED] y"},
        MaskCase{"ShortSecretInsideLongerLast", {"abcdefghijkl", "abcdefgh"}, "x abcdefghijkl y",
                 "x [MASKED] y"},
        MaskCase{"ShortSecretAloneStillMasked", {"abcdefghijkl", "abcdefgh"}, "abcdefgh!", "[MASKED]!"},
        // The end of one value is the start of the other: nothing of
        // either may stay in the clear.
        MaskCase{"OverlappingValues", {"abcdefghij", "hijklmnopq"}, "<abcdefghijklmnopq>", "<[MASKED]>"},
        MaskCase{"OverlappingOccurrencesOfOneValue", {"aaaaaaaa"}, "aaaaaaaaaa", "[MASKED]"},
        MaskCase{"TouchingValuesStayApart", {"abcdefgh", "12345678"}, "abcdefgh12345678",
                 "[MASKED][MASKED]"},
        MaskCase{"MultiByteCharacters", {"pässwört"}, "pw: pässwört", "pw: [MASKED]"},
        MaskCase{"ValueLikeTheMark", {"[MASKED]"}, "a [MASKED] b", "a [MASKED] b"},
        // A value with line breaks is also masked line by line; lines
        // shorter than eight bytes stay in the clear.
        MaskCase{"MultiLineValueWhole", {"first-line-value\nsecond-line-value\nend"},
                 "first-line-value\nsecond-line-value\nend", "[MASKED]"},
        MaskCase{"MultiLineValueOneLine", {"first-line-value\nsecond-line-value\nend"},
                 "got second-line-value", "got [MASKED]"},
        MaskCase{"MultiLineValueShortLine", {"first-line-value\nend"}, "the end", "the end"},
        MaskCase{"MultiLineValueCarriageReturns", {"first-line-value\r\nsecond-line-value\r\n"},
                 "first-line-value", "[MASKED]"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(MaskerTest, LongestCountsOnlyMaskedValues) {
  struct Case {
    Strings secrets;
    size_t longest;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{"short", "                    "}, 0},
      {{"abcdefgh", "abcdefghij"}, 10},
      // The whole multi-line value is the longest.
      {{"abcdefgh\nijklmnopq"}, 18},
  };
  for (const Case& c : cases) {
    Masker m(c.secrets);
    EXPECT_EQ(m.Longest(), c.longest) << testing::PrintToString(c.secrets);
    EXPECT_EQ(m.Empty(), c.longest == 0) << testing::PrintToString(c.secrets);
  }
}

TEST(MaskerTest, FindReturnsJoinedRuns) {
  Masker m({"abcdefghij", "hijklmnopq", "12345678"});
  //                       0         1         2         3
  //                       0123456789012345678901234567890
  std::vector<Span> got = m.Find("..abcdefghijklmnopq..1234567812345678");
  std::vector<Span> want = {{2, 19}, {21, 29}, {29, 37}};
  EXPECT_EQ(got, want);
}

TEST(MergeSpansTest, Merges) {
  struct Case {
    const char* name;
    std::vector<Span> in;
    std::vector<Span> want;
  };
  const std::vector<Case> cases = {
      {"Empty", {}, {}},
      {"Unsorted", {{10, 12}, {0, 2}}, {{0, 2}, {10, 12}}},
      {"Overlapping", {{0, 5}, {3, 8}}, {{0, 8}}},
      {"Contained", {{0, 10}, {2, 4}}, {{0, 10}}},
      {"ContainedSameStart", {{2, 4}, {2, 10}}, {{2, 10}}},
      {"Touching", {{0, 4}, {4, 8}}, {{0, 4}, {4, 8}}},
      {"EmptySpansDropped", {{3, 3}, {0, 2}, {5, 4}}, {{0, 2}}},
      {"Chain", {{6, 9}, {0, 4}, {3, 7}}, {{0, 9}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeSpans(c.in), c.want) << c.name;
  }
}

TEST(ReplaceSpansTest, ReplacesEachSpan) {
  EXPECT_EQ(ReplaceSpans("abcdefghij", {}), "abcdefghij");
  EXPECT_EQ(ReplaceSpans("abcdefghij", {{0, 2}, {5, 6}, {9, 10}}), "[MASKED]cde[MASKED]ghi[MASKED]");
  EXPECT_EQ(ReplaceSpans("abcdefghij", {{0, 10}}), "[MASKED]");
}

}  // namespace
}  // namespace vantrel::ci
