#include "i18n/ago.h"

#include "i18n/lookup.h"

namespace vantrel::i18n {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Singular key for a count of 1, else the plural key with the count.
std::string counted(std::string_view lang, std::int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? T(lang, one) : T(lang, many, n);
}

}  // namespace

std::string Ago(std::string_view lang, std::int64_t unixSeconds, std::chrono::system_clock::time_point now) {
  if (unixSeconds <= 0) return "";
  // The instant has whole seconds, so whole seconds of `now` decide every
  // boundary: age = (nowSeconds - unixSeconds) + a fraction below one second.
  const std::int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (unixSeconds >= nowSeconds) return T(lang, "ago.just");  // less than 1 s, or future
  const std::int64_t age = nowSeconds - unixSeconds;

  if (age < kMinute) return T(lang, "ago.just");
  if (age < kHour) return counted(lang, age / kMinute, "ago.minute", "ago.minutes");
  if (age < kDay) return counted(lang, age / kHour, "ago.hour", "ago.hours");
  const std::int64_t days = age / kDay;
  if (days == 1) return T(lang, "ago.day");
  if (days < 14) return T(lang, "ago.days", days);
  if (days < 60) return T(lang, "ago.weeks", days / 7);
  if (days < 365) return T(lang, "ago.months", days / 30);
  return counted(lang, days / 365, "ago.year", "ago.years");
}

std::string Ago(std::string_view lang, std::int64_t unixSeconds) {
  return Ago(lang, unixSeconds, std::chrono::system_clock::now());
}

}  // namespace vantrel::i18n
