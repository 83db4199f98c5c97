#pragma once

// Flag pictures of the language picker.

#include <string>
#include <string_view>

namespace vantrel::langpick {

// The inline SVG flag for a language code: a frame of class "flag"
// (viewBox 30 x 20, drawn 24 x 16, hidden from assistive technology)
// holding the flag of "en", "nl", "de" or "fr", or for any other code
// ("cuneiform" included) a dark tile with the cuneiform sign AN. The
// English flag defines the clip path id "ukc", so draw it once per page.
std::string flagSVG(std::string_view code);

}  // namespace vantrel::langpick
