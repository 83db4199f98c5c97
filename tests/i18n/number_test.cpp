/*
 * Checks that Number rounds, groups digits by three and applies the separators of the language,
 * and that Size adds a no-break space and a translated unit. French expectations are typed with
 * plain spaces and pass through fr, which puts in the narrow no-break space that Number really
 * writes.
 */
#include "i18n/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "i18n/cuneiform.h"

namespace vantrel::i18n {
namespace {

// These two look alike in printed failures. The narrow one groups French digits; the other stands
// between number and unit.
constexpr std::string_view kNarrowNbsp = "\u202f";
constexpr std::string_view kNbsp = "\u00a0";

std::string fr(std::string s) {
  // Each plain space of one byte becomes three bytes of UTF-8. Searching again from the same
  // position still ends, because the inserted bytes contain no plain space. "123 456 789" grows
  // from 11 to 15 bytes.
  for (size_t at = s.find(' '); at != std::string::npos; at = s.find(' ', at)) s.replace(at, 1, kNarrowNbsp);
  return s;
}

TEST(Number, SeparatorsPerLanguage) {
  struct Case {
    double value;
    int decimals;
    std::string en, nl, de, fr;
  };
  // Rounding has to come before grouping: 1023.96 with one decimal has three separators' worth of
  // digits only after it becomes 1024.0, which then loses its zero and reads "1,024".
  const Case cases[] = {
      {0, 0, "0", "0", "0", "0"},
      {7, 0, "7", "7", "7", "7"},
      {999, 0, "999", "999", "999", "999"},
      {1000, 0, "1,000", "1.000", "1.000", "1 000"},
      {3072, 0, "3,072", "3.072", "3.072", "3 072"},
      {23040, 0, "23,040", "23.040", "23.040", "23 040"},
      {123456789, 0, "123,456,789", "123.456.789", "123.456.789", "123 456 789"},
      {15.625, 1, "15.6", "15,6", "15,6", "15,6"},
      {1.5, 2, "1.5", "1,5", "1,5", "1,5"},  // trailing zeros dropped
      {0.25, 2, "0.25", "0,25", "0,25", "0,25"},
      {16.0, 1, "16", "16", "16", "16"},   // no bare decimal point
      {15.96, 1, "16", "16", "16", "16"},  // rounding carries into the integer digits
      {1023.96, 1, "1,024", "1.024", "1.024", "1 024"},
      {12345.678, 2, "12,345.68", "12.345,68", "12.345,68", "12 345,68"},
      {-4500, 0, "-4,500", "-4.500", "-4.500", "-4 500"},
      {-0.01, 1, "0", "0", "0", "0"},  // no "-0"
      {2.5, 0, "2", "2", "2", "2"},    // decimals 0: rounded to even as printf does
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(Number("en", c.value, c.decimals), c.en);
    EXPECT_EQ(Number("nl", c.value, c.decimals), c.nl);
    EXPECT_EQ(Number("de", c.value, c.decimals), c.de);
    EXPECT_EQ(Number("fr", c.value, c.decimals), fr(c.fr));
    // Cuneiform writes English's digits and separators; an unknown code reads English.
    EXPECT_EQ(Number("cuneiform", c.value, c.decimals), c.en);
    EXPECT_EQ(Number("es", c.value, c.decimals), c.en);
  }
}

TEST(Number, DecimalsAreClampedAndOddValuesDoNotBreakIt) {
  // Twelve decimals give six digits, so six is the upper limit. Below zero the count acts as 0,
  // and 1.5 then rounds to the even 2.
  EXPECT_EQ(Number("en", 1.0 / 3, 12), "0.333333");
  EXPECT_EQ(Number("en", 1.5, -3), "2");
  EXPECT_EQ(Number("de", std::numeric_limits<double>::quiet_NaN()), "–");
  EXPECT_EQ(Number("de", std::numeric_limits<double>::infinity()), "–");
  const std::string huge = Number("de", std::numeric_limits<double>::max());
  // The first group is full, since 309 divides by three, so there are 309 / 3 - 1 = 102 dots. A
  // dot is one byte, which lets size() count digits and dots together.
  EXPECT_EQ(huge.size(), 309u + 102u) << "309 digits grouped by 102 dots";
  EXPECT_TRUE(huge.starts_with("179.769.313")) << huge;
}

TEST(Size, UnitInTheLanguageAfterANoBreakSpace) {
  struct Case {
    std::string_view lang;
    double value;
    Unit unit;
    int decimals;
    std::string want;
  };
  // Size does not convert between units: 23040 MB stays in MB. The French row with "Mo" holds both
  // kinds of space, the narrow one inside the number and the wider one before the unit. For
  // cuneiform only the unit is transliterated.
  const Case cases[] = {
      {"en", 15.625, Unit::GB, 1, "15.6" + std::string(kNbsp) + "GB"},
      {"nl", 15.625, Unit::GB, 1, "15,6" + std::string(kNbsp) + "GB"},
      {"de", 23040, Unit::MB, 0, "23.040" + std::string(kNbsp) + "MB"},
      {"fr", 23040, Unit::MB, 0, fr("23 040") + std::string(kNbsp) + "Mo"},
      {"fr", 50, Unit::GB, 0, "50" + std::string(kNbsp) + "Go"},
      {"cuneiform", 50, Unit::GB, 0, "50" + std::string(kNbsp) + Transliterate("GB")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Size(c.lang, c.value, c.unit, c.decimals), c.want) << c.lang;
  }
}

}  // namespace
}  // namespace vantrel::i18n
