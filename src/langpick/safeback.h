#pragma once

// Where the language switch may send the browser back to.

#include <string>
#include <string_view>

namespace vantrel::langpick {

// Returns `back` unchanged when it is a path on the console itself: not
// empty, starting with "/" but not "//", and free of backslashes and
// control characters (U+0000-U+001F, U+007F). Anything else (a URL with a
// scheme, a scheme-relative "//host", a relative path, a path a browser
// could read as another host) gives "/". Pure; safe on any thread.
std::string SafeBack(std::string_view back);

}  // namespace vantrel::langpick
