#pragma once

// The console's one rendering layer for HTML. Text escapes by default:
//
//   Markup m;
//   m << "<p class=\"muted\">" << job.Name << "</p>";   // Name is escaped
//   m << "<a href=\"" << Href(job.URL) << "\">";          // only http(s) links
//   m << Trusted(langpick::HTML(...));                   // ready markup
//
// A string literal is markup (the compiler checks that it is a literal:
// Lit is consteval); every other text is escaped for element content and
// double-quoted attribute values alike. Ready markup from another renderer
// goes in only through Trusted, which names the exception at the call.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::console {

// A compile-time string: markup written by this program.
struct Lit {
  template <size_t N>
  consteval Lit(const char (&s)[N]) : text(s, N - 1) {}  // NOLINT: literals convert on purpose
  std::string_view text;
};

// Ready markup made by another renderer of this program (the language
// picker, a tooltip, a nested page part).
struct Trusted {
  explicit Trusted(std::string html) : html(std::move(html)) {}
  std::string html;
};

// A URL to place in an href: kept (escaped) when it is an http or https
// URL or a path on this site; "#" otherwise (javascript: and the like).
// User information ("user:password@") is dropped from a web URL.
struct Href {
  explicit Href(std::string_view url) : url(url) {}
  std::string_view url;
};

class Markup {
 public:
  Markup& operator<<(Lit lit) {
    out_.append(lit.text);
    return *this;
  }
  Markup& operator<<(const Trusted& t) {
    out_ += t.html;
    return *this;
  }
  Markup& operator<<(const Markup& m) {
    out_ += m.out_;
    return *this;
  }
  Markup& operator<<(Href h);
  // Text: escaped. (Templates, so that a string literal never matches here.)
  template <class S>
  requires std::same_as<S, std::string> || std::same_as<S, std::string_view> Markup& operator<<(
      const S& text) {
    appendText(text);
    return *this;
  }
  Markup& operator<<(int64_t n);

  const std::string& str() const& { return out_; }
  std::string str() && { return std::move(out_); }

 private:
  void appendText(std::string_view text);
  std::string out_;
};

}  // namespace vantrel::console
