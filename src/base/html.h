#pragma once

// HTML escaping for text inserted into markup, element content and quoted
// attribute values alike.

#include <string>
#include <string_view>

namespace vantrel::base {

// Returns `text` with the five characters that carry meaning in HTML
// replaced by character references, as Go's html/template does for text:
//   & -> &amp;   < -> &lt;   > -> &gt;   " -> &#34;   ' -> &#39;
// Every other byte, including invalid UTF-8, is copied unchanged. Safe for
// element content and for attribute values in double or single quotes.
// Never fails; thread-safe.
std::string EscapeHTML(std::string_view text);

}  // namespace vantrel::base
