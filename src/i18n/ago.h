#pragma once

// Relative times ("3 days ago") for the console.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::i18n {

// The relative time of `unixSeconds` (whole seconds since 1970-01-01 UTC)
// as seen at `now`, in `lang`, through the "ago." catalogue keys:
//   unixSeconds <= 0 (unset)             ""
//   age < 1 min, or in the future        "ago.just"
//   < 1 h                                "ago.minute" / "ago.minutes" n
//   < 24 h                               "ago.hour" / "ago.hours" n
//   1 day                                "ago.day"
//   < 14 days                            "ago.days" n
//   < 60 days                            "ago.weeks" days/7
//   < 365 days                           "ago.months" days/30
//   otherwise                            "ago.year" / "ago.years" days/365
// Counts are rounded down. Pure; safe on any thread.
std::string Ago(std::string_view lang, std::int64_t unixSeconds, std::chrono::system_clock::time_point now);

// As above, measured against the current time.
std::string Ago(std::string_view lang, std::int64_t unixSeconds);

}  // namespace vantrel::i18n
