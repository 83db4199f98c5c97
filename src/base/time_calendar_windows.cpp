#include <ctime>

#include "base/time.h"

namespace vantrel::base {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  if (::localtime_s(&out.tm, &t) != 0) {
    ::gmtime_s(&out.tm, &t);
    return out;
  }
  // The offset is the local time read back as if it were UTC, minus t.
  std::tm copy = out.tm;
  out.offset = static_cast<long>(::_mkgmtime(&copy) - t);
  return out;
}

std::tm ToUtcTime(std::time_t t) {
  std::tm out{};
  if (::gmtime_s(&out, &t) != 0) return std::tm{};
  return out;
}

}  // namespace vantrel::base
