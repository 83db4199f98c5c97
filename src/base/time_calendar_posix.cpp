/*
 * Converts times with the reentrant C library calls, which fill a caller's struct, so concurrent
 * conversions share no result buffer.
 */
#include <ctime>

#include "base/time.h"

namespace vantrel::base {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  if (::localtime_r(&t, &out.tm) == nullptr) {
    ::gmtime_r(&t, &out.tm);
    return out;
  }
  out.offset = out.tm.tm_gmtoff;
  return out;
}

std::tm ToUtcTime(std::time_t t) {
  std::tm out{};
  if (::gmtime_r(&t, &out) == nullptr) return std::tm{};
  return out;
}

}  // namespace vantrel::base
