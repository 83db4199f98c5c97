/*
 * Pins down how Latin-letter text becomes cuneiform signs, first stage by stage and then as a
 * whole. Fixed rows check the syllable table, then single words through phonemes, encodeWord and
 * Transliterate, then whole texts through Transliterate alone, and last the measuring of printf
 * placeholders, which have to be copied untouched. Expected signs are written as code points and
 * not looked up in the table, so a wrong table entry shows in the word tests too.
 */
#include "i18n/cuneiform.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "i18n/phonemes.h"
#include "i18n/printf_verb.h"
#include "i18n/signs.h"
#include "i18n/syllables.h"

namespace vantrel::i18n {
namespace {

// UTF-8 text of the given code points.
std::string cps(std::initializer_list<char32_t> list) {
  std::string out;
  for (char32_t c : list) base::AppendUTF8(out, c);
  return out;
}

// Puts one blank between parts and none around them, so an empty list gives "", the value expected
// for words that are only apostrophes.
std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Equal sizes plus a successful lookup of each listed syllable, all distinct, leave no room for an
// extra key in the table.
TEST(SignTable, HoldsExactlyTheSyllableSigns) {
  struct Sign {
    std::string_view syllable;
    char32_t cp;
  };
  // Code points may repeat although syllables don't: "bu" and "pu" share 0x1204D, and "pi", "wa",
  // "we", "wi" and "wu" share 0x1227F. A sign therefore can't always be read back to one syllable.
  const Sign want[] = {
      {"a", 0x12000},   {"e", 0x1208A},   {"i", 0x1213F},   {"u", 0x1230B},   {"ba", 0x12040},
      {"bi", 0x12049},  {"bu", 0x1204D},  {"pu", 0x1204D},  {"da", 0x12055},  {"di", 0x12072},
      {"du", 0x1207A},  {"ga", 0x120B5},  {"gi", 0x12100},  {"gu", 0x12116},  {"ha", 0x12129},
      {"hi", 0x1212D},  {"hu", 0x12137},  {"ka", 0x12157},  {"ki", 0x121A0},  {"ku", 0x121AA},
      {"la", 0x121B7},  {"li", 0x121F7},  {"lu", 0x121FB},  {"ma", 0x12220},  {"me", 0x12228},
      {"mi", 0x1222A},  {"mu", 0x1222C},  {"na", 0x1223E},  {"ne", 0x12248},  {"ni", 0x1224C},
      {"nu", 0x12261},  {"pa", 0x1227A},  {"pi", 0x1227F},  {"ra", 0x1228F},  {"ri", 0x12291},
      {"ru", 0x12292},  {"sa", 0x12293},  {"si", 0x122DB},  {"su", 0x122E2},  {"ša", 0x122AD},
      {"še", 0x122BA},  {"ši", 0x12146},  {"šu", 0x122D7},  {"ta", 0x122EB},  {"te", 0x122FC},
      {"ti", 0x122FE},  {"tu", 0x12305},  {"wa", 0x1227F},  {"we", 0x1227F},  {"wi", 0x1227F},
      {"wu", 0x1227F},  {"ya", 0x12140},  {"za", 0x1235D},  {"zi", 0x12363},  {"zu", 0x1236A},
      {"ab", 0x1200A},  {"ad", 0x1201C},  {"ak", 0x1201D},  {"al", 0x12020},  {"an", 0x1202D},
      {"aš", 0x12038},  {"el", 0x12096},  {"en", 0x12097},  {"eš", 0x120A0},  {"ib", 0x12141},
      {"ig", 0x12145},  {"il", 0x1214B},  {"im", 0x1214E},  {"in", 0x12154},  {"ir", 0x12155},
      {"iš", 0x12156},  {"ub", 0x12312},  {"ud", 0x12313},  {"um", 0x1231D},  {"un", 0x12326},
      {"ur", 0x12328},  {"uš", 0x12351},  {"bad", 0x12041}, {"bal", 0x12044}, {"bar", 0x12047},
      {"dag", 0x12056}, {"dam", 0x1206E}, {"dar", 0x1206F}, {"dib", 0x12073}, {"dim", 0x12074},
      {"din", 0x12077}, {"dub", 0x1207E}, {"dug", 0x12081}, {"dun", 0x12084}, {"gal", 0x120F2},
      {"gam", 0x120F5}, {"gan", 0x120F6}, {"gar", 0x120FB}, {"gul", 0x12122}, {"gur", 0x12125},
      {"hal", 0x1212C}, {"kal", 0x12197}, {"kin", 0x121A5}, {"kul", 0x121B0}, {"kur", 0x121B3},
      {"lal", 0x121F2}, {"lam", 0x121F4}, {"lum", 0x1221D}, {"mar", 0x12225}, {"nam", 0x12246},
      {"nun", 0x12263}, {"pad", 0x1227B}, {"pap", 0x1227D}, {"rab", 0x12290}, {"sag", 0x12295},
      {"sar", 0x122AC}, {"tab", 0x122F0}, {"tag", 0x122F3}, {"tar", 0x122FB}, {"tum", 0x12308},
      {"tur", 0x12309}, {"zag", 0x12360},
  };
  ASSERT_EQ(std::size(want), 117u);
  const auto& table = signTable();
  EXPECT_EQ(table.size(), std::size(want));
  for (const Sign& s : want) {
    const auto it = table.find(s.syllable);
    ASSERT_NE(it, table.end()) << s.syllable;
    EXPECT_EQ(it->second, s.cp) << s.syllable;
  }
  // Gaps the syllable rules must fall back around.
  for (std::string_view missing : {"be", "de", "he", "re", "se", "yu", "o", "up"}) {
    // Words below show what happens at such a gap: "Save" ends in b e and is written with bi,
    // "right" has r e and gets ri, and "job" (y u b) becomes ya ub because "yu" has no sign.
    EXPECT_FALSE(table.contains(missing)) << missing;
  }
}

// One word with the result of both stages, so a failing row shows whether the reading or the
// choice of signs went wrong.
struct WordCase {
  std::string word;
  std::string phonemes;  // blank separated
  std::string signs;
};

class WordTest : public ::testing::TestWithParam<WordCase> {};

// The word goes in with its capitals, so phonemes and encodeWord have to handle case themselves. A
// text of one word must give the same signs as the word alone.
TEST_P(WordTest, ReadsAndWrites) {
  const WordCase& c = GetParam();
  EXPECT_EQ(joined(phonemes(c.word)), c.phonemes);
  EXPECT_EQ(encodeWord(c.word), c.signs);
  EXPECT_EQ(Transliterate(c.word), c.signs);
}

// A three-sound sign is used where the table has one: "dog" is d u g and takes the single sign
// dug, while "cat" is k a t, has no such sign and becomes ka ta. A consonant left without a vowel
// is written with its "a" sign, so "box" (b u k s) gives bu ka sa. In "don't" the apostrophe is
// dropped before grouping, which lets d u n form dun, with ta for the rest.
INSTANTIATE_TEST_SUITE_P(
    Words, WordTest,
    ::testing::Values(
        WordCase{"cat", "k a t", cps({0x12157, 0x122EB})}, WordCase{"dog", "d u g", cps({0x12081})},
        WordCase{"Runner", "r u n e r", cps({0x12292, 0x12248, 0x1228F})},
        WordCase{"Settings", "s e t i n s", cps({0x122DB, 0x122FE, 0x1223E, 0x12293})},
        WordCase{"Save", "s a b e", cps({0x12293, 0x12049})},
        WordCase{"Pause", "p a u s e", cps({0x1227A, 0x1230B, 0x122DB})},
        WordCase{"Status", "s t a t u s", cps({0x12293, 0x122EB, 0x12305, 0x12293})},
        WordCase{"Upgrade", "u p g r a d e", cps({0x1230B, 0x1227A, 0x120B5, 0x1228F, 0x12072})},
        WordCase{"job", "y u b", cps({0x12140, 0x12312})},
        WordCase{"right", "r e t", cps({0x12291, 0x122EB})},
        WordCase{"queue", "k w e u e", cps({0x12157, 0x1227F, 0x1230B, 0x1208A})},
        WordCase{"box", "b u k s", cps({0x1204D, 0x12157, 0x12293})},
        WordCase{"copy", "k u p i", cps({0x121AA, 0x1227F})},
        WordCase{"empty", "e m p t i", cps({0x1208A, 0x12220, 0x1227A, 0x122FE})},
        WordCase{"shell", "š e l", cps({0x122BA, 0x121B7})},
        WordCase{"don't", "d u n t", cps({0x12084, 0x122EB})},
        // Further rules: "eigh", "c" before e/i/y, "ch", "ph", "th", "wh", "ck", "ng", "j",
        // "v", "y" after a vowel, doubled vowels kept.
        WordCase{"eight", "e t", cps({0x1208A, 0x122EB})}, WordCase{"cell", "s e l", cps({0x122DB, 0x121B7})},
        WordCase{"chip", "š i p", cps({0x12146, 0x1227A})},
        WordCase{"phone", "p u n e", cps({0x1204D, 0x12248})}, WordCase{"the", "t e", cps({0x122FC})},
        WordCase{"when", "w e n", cps({0x1227F, 0x1223E})},
        WordCase{"back", "b a k", cps({0x12040, 0x12157})},
        WordCase{"long", "l u n", cps({0x121FB, 0x1223E})},
        WordCase{"jive", "y i b e", cps({0x12140, 0x1213F, 0x12049})},
        WordCase{"yay", "y e", cps({0x12140, 0x1208A})}, WordCase{"keep", "k i p", cps({0x121A0, 0x1227A})},
        WordCase{"aa", "a a", cps({0x12000, 0x12000})}, WordCase{"'", "", ""}, WordCase{"''", "", ""}));

TEST(Transliterate, DaysAgoKeepsPlaceholderAndBlanks) {
  EXPECT_EQ(Transliterate("%d days ago"), "%d " + cps({0x12072, 0x12293}) + " " + cps({0x12000, 0x12116}));
}

struct TextCase {
  std::string in;
  std::string want;
};

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, Transliterates) { EXPECT_EQ(Transliterate(GetParam().in), GetParam().want); }

// A blank counts as a flag, so in "100% sure" the placeholder is "% s" and just "ure" is turned
// into signs, u ri. A star is no part of a placeholder: "%[2]*d" is copied up to the star and its
// d is then read as a word, giving da. The ç is copied and splits "Français" into "Fran" and
// "ais".
INSTANTIATE_TEST_SUITE_P(
    Texts, TextTest,
    ::testing::Values(
        TextCase{"", ""},
        // pa ri si ta, %s, a pi ra sa, ta wi si, full stop.
        TextCase{"Preset %s appears twice.", cps({0x1227A, 0x12291, 0x122DB, 0x122EB}) + " %s " +
                                                 cps({0x12000, 0x1227F, 0x1228F, 0x12293}) + " " +
                                                 cps({0x122EB, 0x1227F, 0x122DB}) + "."},
        // Whole placeholders, however decorated, are copied.
        TextCase{"%% %02d %.1f %#v %x %q %[1]d %-5s %+.2f %[2]*d",
                 "%% %02d %.1f %#v %x %q %[1]d %-5s %+.2f %[2]*" + cps({0x12055})},
        // No verb, digits to the end, a full stop without digits: no placeholder.
        TextCase{"%z", "%" + cps({0x1235D})}, TextCase{"%5", "%5"}, TextCase{"%.f", "%." + cps({0x1227A})},
        TextCase{"100% sure", "100% s" + cps({0x1230B, 0x12291})},
        // A placeholder inside a word splits it.
        TextCase{"ab%dcd", cps({0x1200A}) + "%d" + cps({0x12157, 0x12055})}, TextCase{"'", ""},
        TextCase{"Français", cps({0x1227A, 0x1228F, 0x1223E}) + "ç" + cps({0x1208A, 0x12293})},
        TextCase{"v1.2, ok!", cps({0x12040}) + "1.2, " + cps({0x1230B, 0x12157}) + "!"},
        // Invalid UTF-8: one U+FFFD per bad byte, which also ends the word.
        TextCase{"a\xFF"
                 "b",
                 cps({0x12000, 0xFFFD, 0x12040})},
        TextCase{"\xE2\x82", cps({0xFFFD, 0xFFFD})}, TextCase{"\xC0\xAF", cps({0xFFFD, 0xFFFD})},
        TextCase{"\xED\xA0\x80", cps({0xFFFD, 0xFFFD, 0xFFFD})},
        TextCase{"\xF4\x90\x80\x80", cps({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})}));

TEST(Transliterate, IgnoresCase) {
  EXPECT_EQ(Transliterate("RUNNER Settings"), Transliterate("runner settings"));
  EXPECT_EQ(Transliterate("Q"), Transliterate("q"));
}

// The text has no placeholder, so no Latin letter may survive the first pass. Signs, blanks and
// punctuation are then all that is left, and a second pass has nothing to change.
TEST(Transliterate, CuneiformTextComesBackUnchanged) {
  const std::string text = Transliterate("Pause the runner, wait until the jobs are done.");
  for (char c : text) {
    EXPECT_FALSE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << text;
  }
  EXPECT_EQ(Transliterate(text), text);
}

// The text is UTF-32, so want counts code points; 0 means that no placeholder starts at the first
// one.
struct VerbCase {
  std::u32string text;
  std::size_t want;
};

class PrintfVerbTest : public ::testing::TestWithParam<VerbCase> {};

TEST_P(PrintfVerbTest, MeasuresPlaceholder) {
  const std::u32string& t = GetParam().text;
  EXPECT_EQ(printfVerb(std::span<const char32_t>(t.data(), t.size())), GetParam().want);
}

// Each part has to be complete: "%[12]5.3f" counts 1 for the percent sign, 4 for the index, 3 for
// width and precision and 1 for the verb, 9 in all, while "%[]d", "%[1d" and "%.f" lack digits or
// a bracket and give 0. Measuring stops at the verb, so "%d days" and "%%d" are both 2. Case
// matters: "%d" counts, "%D" does not.
INSTANTIATE_TEST_SUITE_P(
    Verbs, PrintfVerbTest,
    ::testing::Values(VerbCase{U"", 0}, VerbCase{U"%", 0}, VerbCase{U"d", 0}, VerbCase{U"x%d", 0},
                      VerbCase{U"%d", 2}, VerbCase{U"%d days", 2}, VerbCase{U"%%", 2}, VerbCase{U"%%d", 2},
                      VerbCase{U"%02d", 4}, VerbCase{U"%.1f", 4}, VerbCase{U"%#v", 3}, VerbCase{U"% s", 3},
                      VerbCase{U"%-+ #0x", 7}, VerbCase{U"%[1]d", 5}, VerbCase{U"%[12]5.3f", 9},
                      VerbCase{U"%[]d", 0}, VerbCase{U"%[1d", 0}, VerbCase{U"%z", 0}, VerbCase{U"%5", 0},
                      VerbCase{U"%.f", 0}, VerbCase{U"%.", 0}, VerbCase{U"%*d", 0}, VerbCase{U"%E", 2},
                      VerbCase{U"%G", 2}, VerbCase{U"%T", 2}, VerbCase{U"%U", 2}, VerbCase{U"%X", 2},
                      VerbCase{U"%b", 2}, VerbCase{U"%c", 2}, VerbCase{U"%e", 2}, VerbCase{U"%g", 2},
                      VerbCase{U"%o", 2}, VerbCase{U"%p", 2}, VerbCase{U"%q", 2}, VerbCase{U"%t", 2},
                      VerbCase{U"%w", 2}, VerbCase{U"%a", 0}, VerbCase{U"%D", 0},
                      VerbCase{U"%\U0001202D", 0}));

}  // namespace
}  // namespace vantrel::i18n
