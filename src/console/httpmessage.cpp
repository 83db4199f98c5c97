/*
 * Compares header names with only ASCII letters folded, so the result does not depend on the
 * locale, and builds first-value lookup and Content-Type replacement on that order.
 */
#include "console/httpmessage.h"

#include <algorithm>
#include <utility>

namespace vantrel::console {
namespace {

unsigned char foldASCII(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return foldASCII(static_cast<unsigned char>(x)) < foldASCII(static_cast<unsigned char>(y));
  });
}

std::string HeaderValue(const Headers& h, std::string_view name) {
  // Not find(): of equal keys it may return any, and the first counts.
  auto [first, last] = h.equal_range(name);
  return first == last ? std::string() : first->second;
}

void Response::SetContent(std::string content, std::string_view contentType) {
  body = std::move(content);
  auto [first, last] = headers.equal_range("Content-Type");
  // Erasing the range also removes a "content-type" in other letter case, so just one such header
  // is left.
  headers.erase(first, last);
  headers.emplace("Content-Type", std::string(contentType));
}

}  // namespace vantrel::console
