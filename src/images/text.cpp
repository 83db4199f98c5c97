/*
 * Byte-based text helpers that depend on no locale, so bytes outside ASCII are never taken for
 * blanks or letters.
 */
#include "images/text.h"

namespace vantrel::images {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    // Trailing blanks leave start at the end of `s`; this test keeps them from adding an empty
    // word.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  // An empty `from` skips the loop and returns `s` unchanged. The search runs over `s` and resumes
  // after each hit, so inserted text is not searched again: "aaa" with "aa" to "b" gives "ba".
  while (!from.empty()) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace vantrel::images
