#pragma once

// The C library's text for an errno value, safe on any thread: strerror
// may share one buffer among all threads, so these read strerror_r
// (POSIX) or strerror_s (Windows) into a buffer of their own. The texts
// of getaddrinfo (gai_strerror) and of curl are their own functions'.

#include <string>

#include "base/strings.h"

namespace vantrel::sys {

// The text as strerror writes it ("No such file or directory"). A value
// the C library does not know reads as it words it ("Unknown error 4242"
// with glibc).
std::string ErrnoText(int errnum);

// ErrnoText with its first letter in lower case, as this program's error
// messages carry it after a colon ("open /x: no such file or directory").
inline std::string LowerErrnoText(int errnum) { return base::LowerFirstLetter(ErrnoText(errnum)); }

}  // namespace vantrel::sys
