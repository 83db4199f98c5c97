/*
 * Formats the absolute value with snprintf, then rebuilds the digits with the separators of the
 * language. The sign is decided only after rounding, from the digits themselves. Size builds on
 * Number and takes its unit from the catalogue.
 */
#include "i18n/number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "i18n/lookup.h"

namespace vantrel::i18n {
namespace {

struct Separators {
  std::string_view thousands;
  std::string_view decimal;
};

Separators separators(std::string_view lang) {
  if (lang == "nl" || lang == "de") return {".", ","};
  if (lang == "fr") return {"\u202f", ","};
  return {",", "."};
}

}  // namespace

std::string Number(std::string_view lang, double value, int decimals) {
  if (!std::isfinite(value)) return "–";
  // The clamp bounds the output: 309 digits, a point, 6 decimals and the terminator make 317
  // bytes, which fit in buf.
  decimals = std::clamp(decimals, 0, 6);
  char buf[400];  // the largest double has 309 integer digits
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, std::fabs(value));
  std::string_view digits(buf);
  // Without a point, find returns npos and the whole text is taken, leaving frac empty.
  std::string_view whole = digits.substr(0, digits.find('.'));
  std::string_view frac = whole.size() < digits.size() ? digits.substr(whole.size() + 1) : std::string_view();
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);

  const Separators sep = separators(lang);
  std::string out;
  // A value that rounds to zero has no sign.
  if (std::signbit(value) && (whole != "0" || !frac.empty())) out += '-';
  for (size_t i = 0; i < whole.size(); ++i) {
    // A separator goes where a multiple of three digits remains: "23040" gets one at i = 2, when 3
    // are left. The i > 0 test keeps "123" from starting with one.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += sep.thousands;
    out += whole[i];
  }
  if (!frac.empty()) {
    out += sep.decimal;
    out += frac;
  }
  return out;
}

std::string Size(std::string_view lang, double value, Unit unit, int decimals) {
  return Number(lang, value, decimals) + "\u00a0" + T(lang, unit == Unit::MB ? "unit.mb" : "unit.gb");
}

}  // namespace vantrel::i18n
