#include <cstring>

#include "base/format.h"
#include "sys/errtext.h"

namespace vantrel::sys {
namespace {

// <string.h> declares one of two strerror_r, by feature macros: XSI's
// returns 0 and fills the buffer; GNU's returns the text, which need not
// be in the buffer. Overload resolution on the result reads either.
[[maybe_unused]] const char* strerrorResult(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* strerrorResult(const char* text, const char*) { return text; }

}  // namespace

std::string ErrnoText(int errnum) {
  char buf[256] = {};
  const char* text = strerrorResult(::strerror_r(errnum, buf, sizeof buf), buf);
  if (text == nullptr || *text == '\0') return base::Format("Unknown error %d", errnum);
  return text;
}

}  // namespace vantrel::sys
