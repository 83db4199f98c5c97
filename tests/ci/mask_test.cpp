#include "ci/mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
        MaskCase{
            "ShortSecretInsideLongerFirst", {"abcdefgh", "abcdefghijkl"}, "x abcdefghijkl y", "x [MASKED] y"},
        MaskCase{
            "ShortSecretInsideLongerLast", {"abcdefghijkl", "abcdefgh"}, "x abcdefghijkl y", "x [MASKED] y"},
        MaskCase{"ShortSecretAloneStillMasked", {"abcdefghijkl", "abcdefgh"}, "abcdefgh!", "[MASKED]!"},
        // The end of one value is the start of the other: nothing of
        // either may stay in the clear.
        MaskCase{"OverlappingValues", {"abcdefghij", "hijklmnopq"}, "<abcdefghijklmnopq>", "<[MASKED]>"},
        MaskCase{"OverlappingOccurrencesOfOneValue", {"aaaaaaaa"}, "aaaaaaaaaa", "[MASKED]"},
        MaskCase{"TouchingValuesStayApart", {"abcdefgh", "12345678"}, "abcdefgh12345678", "[MASKED][MASKED]"},
        MaskCase{"MultiByteCharacters", {"pässwört"}, "pw: pässwört", "pw: [MASKED]"},
        MaskCase{"ValueLikeTheMark", {"[MASKED]"}, "a [MASKED] b", "a [MASKED] b"},
        // A value with line breaks is also masked line by line; lines
        // shorter than eight bytes stay in the clear.
        MaskCase{"MultiLineValueWhole",
                 {"first-line-value\nsecond-line-value\nend"},
                 "first-line-value\nsecond-line-value\nend",
                 "[MASKED]"},
        MaskCase{"MultiLineValueOneLine",
                 {"first-line-value\nsecond-line-value\nend"},
                 "got second-line-value",
                 "got [MASKED]"},
        MaskCase{"MultiLineValueShortLine", {"first-line-value\nend"}, "the end", "the end"},
        MaskCase{"MultiLineValueCarriageReturns",
                 {"first-line-value\r\nsecond-line-value\r\n"},
                 "first-line-value",
                 "[MASKED]"}),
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

// The plain way to mask: every occurrence of every qualifying value found
// one value at a time, runs joined. The masker must agree with it on every
// text, whatever the number and shape of the values.
std::string maskOneByOne(std::string_view text, const Strings& secrets) {
  std::vector<std::string> values;
  for (const std::string& s : secrets) {
    values.push_back(s);
    size_t at = 0;
    while (s.find('\n') != std::string::npos && at <= s.size()) {
      size_t nl = std::min(s.find('\n', at), s.size());
      std::string line = s.substr(at, nl - at);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      values.push_back(line);
      at = nl + 1;
    }
  }
  std::vector<Span> spans;
  for (const std::string& v : values) {
    if (v.size() < kMinSecretLength || v.find_first_not_of(" \t\r\n\v\f") == std::string::npos) continue;
    for (size_t at = text.find(v); at != std::string_view::npos; at = text.find(v, at + 1)) {
      spans.push_back({at, at + v.size()});
    }
  }
  return ReplaceSpans(text, MergeSpans(spans));
}

class Lcg {
 public:
  explicit Lcg(uint64_t seed) : s_(seed) {}
  size_t below(size_t n) {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((s_ >> 33) % n);
  }

 private:
  uint64_t s_;
};

std::string randomText(Lcg& r, std::string_view alphabet, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[r.below(alphabet.size())];
  return out;
}

// Texts made of the secrets, pieces of them (prefixes, suffixes, a byte
// changed), overlapping copies and noise, so that the matcher's filter hits
// often, some runs are real and many fall short by one byte.
std::string trickyText(Lcg& r, const Strings& secrets, std::string_view alphabet) {
  std::string text;
  const size_t parts = 1 + r.below(12);
  for (size_t i = 0; i < parts; ++i) {
    const std::string& s = secrets[r.below(secrets.size())];
    switch (r.below(6)) {
      case 0:
        text += s;
        break;
      case 1:
        text += s.substr(0, r.below(s.size() + 1));
        break;
      case 2:
        text += s.substr(r.below(s.size() + 1));
        break;
      case 3: {
        std::string changed = s;
        changed[r.below(changed.size())] ^= 1;
        text += changed;
        break;
      }
      case 4:
        text += s.substr(0, s.size() / 2) + s;
        break;
      default:
        text += randomText(r, alphabet, r.below(20));
        break;
    }
  }
  return text;
}

TEST(MaskerTest, AgreesWithMaskingValueByValue) {
  struct Case {
    const char* name;
    std::function<Strings(Lcg&)> secrets;
    std::string_view alphabet;  // of the noise
  };
  const std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto randoms = [kAlnum](size_t count, size_t min_len, size_t max_len) {
    return [=](Lcg& r) {
      Strings out;
      for (size_t i = 0; i < count; ++i)
        out.push_back(randomText(r, kAlnum, min_len + r.below(max_len - min_len + 1)));
      return out;
    };
  };
  const std::vector<Case> cases = {
      {"FewShort", randoms(3, 8, 10), kAlnum},
      {"ManyMixedLengths", randoms(300, 8, 40), kAlnum},
      // More states than get full rows: deep states walk failure links.
      {"ThousandsLong", randoms(3000, 30, 60), kAlnum},
      // Shared prefixes, as tokens of one kind have ("ghp_...", JWT headers).
      {"SharedPrefix",
       [kAlnum](Lcg& r) {
         Strings out;
         for (int i = 0; i < 200; ++i)
           out.push_back("eyJhbGciOiJIUzI1NiJ9." + randomText(r, kAlnum, r.below(12)));
         return out;
       },
       kAlnum},
      // Repetitive values over a two-letter alphabet: occurrences overlap
      // each other everywhere.
      {"Repetitive",
       [](Lcg& r) {
         Strings out;
         for (int i = 0; i < 20; ++i) out.push_back(randomText(r, "ab", 8 + r.below(6)));
         return out;
       },
       "ab"},
      // Short values among long ones, blank and too-short values, a
      // multi-line value: only some of them qualify.
      {"Mixed",
       [kAlnum](Lcg& r) {
         Strings out = {"short", "        ", "line-one-value\nline-two-value\r\nx"};
         for (int i = 0; i < 50; ++i) out.push_back(randomText(r, kAlnum, 8 + r.below(3)));
         return out;
       },
       kAlnum},
  };
  for (const Case& c : cases) {
    Lcg r(7);
    const Strings secrets = c.secrets(r);
    const Masker masker(secrets);
    for (int round = 0; round < 400; ++round) {
      const std::string text = trickyText(r, secrets, c.alphabet);
      ASSERT_EQ(masker.Apply(text), maskOneByOne(text, secrets))
          << c.name << " text " << testing::PrintToString(text);
    }
  }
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
