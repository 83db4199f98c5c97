/*
 * Text helpers that keep no state and ignore the locale: case and white space are judged for ASCII
 * alone, so the bytes of other characters pass through unchanged. The trimming functions return
 * views into the caller's text, which must outlive them. Only ValidUTF8 looks at whole characters,
 * through DecodeUTF8.
 */
#include "base/strings.h"

#include "base/utf8.h"

namespace vantrel::base {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string LowerFirstLetter(std::string s) {
  if (!s.empty()) s[0] = lower(s[0]);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Folding ASCII never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Gives one part more than there are separators: "a,,b" yields "a", "" and "b", and an empty text
// yields one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const DecodedUTF8 d = DecodeUTF8(s, i);
    if (!d.ok()) return false;
    i += d.length;
  }
  return true;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, PlusAsSpace plus) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+' && plus == PlusAsSpace::yes) {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: for "%4" i + 2 equals the size, so it is refused
      // before s[i + 2] is read.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the digits, so decoded output is not decoded again: "%2541" becomes "%41".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  // Unsigned, since a sign-extended byte from 0x80 up would also flip the upper bits of h.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace vantrel::base
