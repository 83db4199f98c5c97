/*
 * Formats into a stack buffer, so threads share nothing, and falls back to the number when no text
 * comes.
 */
#include <string.h>

#include "base/format.h"
#include "sys/errtext.h"

namespace vantrel::sys {

std::string ErrnoText(int errnum) {
  char buf[256] = {};
  if (::strerror_s(buf, sizeof buf, errnum) != 0 || buf[0] == '\0') {
    return base::Format("Unknown error %d", errnum);
  }
  return buf;
}

}  // namespace vantrel::sys
