/*
 * Wraps POSIX host calls so that a failed call yields a fallback value, not an error.
 */
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <cctype>

#include "base/host.h"

namespace vantrel::base {

std::string HostName() {
  // gethostname may leave a cut name unterminated; the last zero byte, kept out of its reach, ends
  // it.
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  if (::localtime_r(&t, &out.tm) == nullptr) {
    ::gmtime_r(&t, &out.tm);
    return out;
  }
  out.offset = out.tm.tm_gmtoff;
  return out;
}

const char* NullDevice() { return "/dev/null"; }

std::string SignalText(int sig) {
  const char* what = ::strsignal(sig);
  std::string text = what ? what : "unknown signal";
  // Lowers the first letter only: "Killed" becomes "killed".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace vantrel::base
