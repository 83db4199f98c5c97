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
  out_ += (web || local) ? base::EscapeHTML(u) : std::string("#");
  return *this;
}

}  // namespace vantrel::console
