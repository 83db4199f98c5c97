#include "console/markup.h"

#include "base/html.h"

namespace vantrel::console {

void Markup::appendText(std::string_view text) { out_ += base::EscapeHTML(text); }

Markup& Markup::operator<<(int64_t n) {
  out_ += std::to_string(n);
  return *this;
}

Markup& Markup::operator<<(Href h) {
  std::string_view u = h.url;
  bool web = u.starts_with("http://") || u.starts_with("https://") || u.starts_with("HTTP://") ||
             u.starts_with("HTTPS://");
  bool local = u.starts_with("/") && !u.starts_with("//") && !u.starts_with("/\\");
  if (!web) {
    out_ += local ? base::EscapeHTML(u) : std::string("#");
    return *this;
  }
  // A link never carries user information. The authority ends where a
  // browser ends it, so the link still goes where it went; a URL whose
  // credentials hold a "/" must be redacted (RedactURL) before it gets here.
  std::string redacted(u);
  size_t start = redacted.find("://") + 3;
  size_t end = redacted.find_first_of("/?#\\", start);
  size_t at = redacted.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at != std::string::npos && at >= start) redacted.erase(start, at + 1 - start);
  out_ += base::EscapeHTML(redacted);
  return *this;
}

}  // namespace vantrel::console
