#pragma once

// Numbers and sizes as each console language writes them: the decimal
// and thousands separators of the language, and units in its own
// abbreviation joined to the number by a no-break space, so that a line
// never breaks between the two.
//
//   i18n::Number("de", 23040)                       "23.040"
//   i18n::Number("fr", 15.625, 1)                   "15,6"
//   i18n::Size("fr", 15.6, i18n::Unit::GB, 1)       "15,6\u00a0Go"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::i18n {

// `value` rounded to at most `decimals` places (0 to 6; trailing zeros and
// a bare decimal point dropped), with the separators of `lang`:
//   en, cuneiform and unknown codes  23,040.5
//   nl, de                           23.040,5
//   fr                               23 040,5 (U+202F, a narrow no-break space)
// Every number of four integer digits or more is grouped. Not finite
// values come out as "–". Pure; safe on any thread.
std::string Number(std::string_view lang, double value, int decimals = 0);

// The units the console shows. Sizes are in powers of 1024, as the
// runner's settings count them.
enum class Unit { MB, GB };

// Number(lang, value, decimals), a no-break space (U+00A0) and the unit
// as `lang` abbreviates it (catalogue keys "unit.mb" and "unit.gb":
// "MB"/"GB", French "Mo"/"Go", cuneiform transliterated).
std::string Size(std::string_view lang, double value, Unit unit, int decimals = 0);

}  // namespace vantrel::i18n
