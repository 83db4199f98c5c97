/*
 * Exercises T, which finds a message for a language, formats it when arguments are given and
 * transliterates the outcome for cuneiform, and pickMessage, which holds the fallback order
 * between two tables. The T tests read the real message tables, so rewording one of those texts
 * means changing it here too. The pickMessage test uses small tables of its own to reach cases
 * such as empty texts.
 */
#include "i18n/lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/cuneiform.h"
#include "i18n/message.h"
#include "i18n/utf8.h"

namespace vantrel::i18n {
namespace {

// Both ends are included. Cuneiform numbers and punctuation start at U+12400 and so do not count.
bool isCuneiform(char32_t c) { return c >= 0x12000 && c <= 0x123FF; }

TEST(T, MissingKeyComesBackAsItself) {
  EXPECT_EQ(T("en", "rui.noSuchKey"), "rui.noSuchKey");
  EXPECT_EQ(T("de", "rui.noSuchKey"), "rui.noSuchKey");
  // The key itself acts as the format string. It has no placeholder for the 3, so the argument is
  // reported at the end and not dropped.
  EXPECT_EQ(T("de", "rui.noSuchKey", 3), "rui.noSuchKey%!(EXTRA int=3)");
  EXPECT_EQ(T("cuneiform", "rui.noSuchKey"), Transliterate("rui.noSuchKey"));
}

TEST(T, LanguagesWithoutTableReadEnglish) {
  for (const char* lang : {"en", "es", "", "EN", "nl-NL"}) {
    EXPECT_EQ(T(lang, "rui.save"), "Save settings") << lang;
  }
  EXPECT_EQ(T("nl", "rui.save"), "Instellingen opslaan");
  EXPECT_EQ(T("de", "lang.pick"), "Sprache");
  EXPECT_EQ(T("fr", "modal.title"), "Es-tu sûr ?");
}

TEST(T, FormatsOnlyWhenArgumentsAreGiven) {
  // A call without arguments skips formatting, which is why "%d" comes through as it is stored.
  EXPECT_EQ(T("en", "rui.pipeline"), "pipeline #%d");
  EXPECT_EQ(T("en", "rui.pipeline", 42), "pipeline #42");
  EXPECT_EQ(T("de", "rui.pipeline", 42), "Pipeline #42");
  EXPECT_EQ(T("nl", "rui.hw.diskVal", 12, 50), "12 GB vrij van 50 GB");
  EXPECT_EQ(T("fr", "rui.rec", "2"), "recommandé : 2");
  EXPECT_EQ(T("fr", "rui.rec", 1.5), "recommandé : 1.5");
}

TEST(T, TakesStoredArgumentLists) {
  // Validation errors keep their key and arguments until they are shown.
  const std::vector<base::Arg> args = {"node", "no FROM line"};
  EXPECT_EQ(T("fr", "rui.err.preset", args), "Le preset node est invalide : no FROM line");
  EXPECT_EQ(T("en", "rui.err.preset", args), "Preset node is invalid: no FROM line");
  // An empty list counts as no arguments: "%s" stays in the text and does not become
  // "%!s(MISSING)" as in the mismatch test below.
  const std::vector<base::Arg> none;
  EXPECT_EQ(T("en", "rui.err.label", none), "Invalid label: %s");
}

TEST(T, MarksArgumentMismatchInsteadOfFailing) {
  EXPECT_EQ(T("en", "rui.err.preset", "node"), "Preset node is invalid: %!s(MISSING)");
}

TEST(T, CuneiformFormatsFirstThenTransliterates) {
  const std::string got = T("cuneiform", "ago.days", 3);
  ASSERT_TRUE(got.starts_with("3 ")) << got;
  // "3 " is two bytes, so substr(2) leaves just the words. They are decoded first because each
  // cuneiform sign takes four bytes in UTF-8 and the range check needs whole code points. The
  // check for an empty rest keeps the loop from passing with nothing to look at.
  const std::vector<char32_t> rest = decodeUTF8(std::string_view(got).substr(2));
  ASSERT_FALSE(rest.empty());
  for (char32_t c : rest) EXPECT_TRUE(c == U' ' || isCuneiform(c)) << got;

  // Without arguments the placeholder survives, ready for later formatting.
  EXPECT_TRUE(T("cuneiform", "ago.days").starts_with("%d ")) << T("cuneiform", "ago.days");
  // Words inside arguments are transliterated too; digits stay.
  EXPECT_EQ(T("cuneiform", "rui.pipeline", 7), Transliterate("pipeline #7"));
  // The argument "gpu" is put in before transliteration, so both sides go through Transliterate as
  // one finished sentence.
  EXPECT_EQ(T("cuneiform", "rui.err.label", "gpu"), Transliterate("Invalid label: gpu"));
}

TEST(PickMessage, FallsBackToEnglishThenKey) {
  const Table english = {{"k.full", "English"}, {"k.emptyEn", ""}, {"k.onlyEn", "Only"}};
  const Table dutch = {
      {"k.full", "Nederlands"}, {"k.emptyEn", "Leeg"}, {"k.onlyEn", ""}, {"k.onlyNl", "Alleen"}};
  struct Case {
    // Null stands for a language without a table; the lookup then starts at the English one.
    const Table* own;
    const char* key;
    const char* want;
  } cases[] = {
      {&dutch, "k.full", "Nederlands"},
      {&dutch, "k.onlyEn", "Only"},   // empty Dutch text -> English
      {&dutch, "k.emptyEn", "Leeg"},  // own text wins over an empty English one
      {nullptr, "k.emptyEn", ""},     // English text is taken even when empty
      {nullptr, "k.full", "English"},
      {&dutch, "k.onlyNl", "Alleen"},  // own text needs no English counterpart
      {&dutch, "k.none", "k.none"},
      {nullptr, "k.none", "k.none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pickMessage(c.own, english, c.key), c.want) << c.key;
  }
}

}  // namespace
}  // namespace vantrel::i18n
