/*
 * Gives console handlers decoded input from a Request and writes cookies, headers and redirects
 * into a Response. Query strings and form bodies share one parser, parseQuery, which the lookups
 * run again on each call. In the other direction encodeQuery and queryEscape share one escaper,
 * whereas Location values have their own, which leaves existing escapes alone. Response headers
 * live in a multimap, so replacing a header and adding another of the same name are separate
 * operations.
 */
#include "console/http.h"

#include <algorithm>

#include "base/strings.h"

namespace vantrel::console {
namespace {

// Decodes one query component; nullopt on a broken %XX escape.
std::optional<std::string> unescape(std::string_view s) {
  return base::PercentDecode(s, base::PlusAsSpace::yes);
}

// Bytes are taken as unsigned so that c >> 4 stays within kHex for UTF-8 bytes. "a/b c" becomes
// "a%2Fb+c": '/' is 0x2F, giving the digits 2 and F.
std::string escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string firstValue(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "";
}

// Only the media type before ';' counts, in any letter case, so "Application/X-WWW-Form-Urlencoded
// ; charset=utf-8" matches once the blank before ';' is trimmed.
bool isFormBody(const Request& req) {
  std::string type = req.Header("Content-Type");
  const std::string media = base::ToLower(std::string_view(type).substr(0, type.find(';')));
  return base::TrimSpacesAndTabs(media) == "application/x-www-form-urlencoded";
}

}  // namespace

// Splitting comes before decoding, so an escaped separator stays data: "a=1%262&&b" gives ("a",
// "1&2") and ("b", ""), the empty part between the two '&' being dropped.
QueryPairs parseQuery(std::string_view raw) {
  QueryPairs out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    // Only the first '=' separates, so "k=a=b" has the value "a=b".
    auto key = unescape(part.substr(0, eq));
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string encodeQuery(QueryPairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Each pair writes at least its '=', so out is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    out += escape(k);
    out.push_back('=');
    out += escape(v);
  }
  return out;
}

std::string queryEscape(std::string_view s) { return escape(s); }

QueryPairs queryPairs(const Request& req) {
  size_t q = req.target.find('?');
  if (q == std::string::npos) return {};
  return parseQuery(std::string_view(req.target).substr(q + 1));
}

std::string queryValue(const Request& req, std::string_view key) { return firstValue(queryPairs(req), key); }

std::string formValue(const Request& req, std::string_view key) {
  if (isFormBody(req)) {
    QueryPairs body = parseQuery(req.body);
    // Not firstValue(): a field that is present but empty must return "" here, while a missing one
    // falls through to the query.
    for (const auto& [k, v] : body) {
      if (k == key) return v;
    }
  }
  return queryValue(req, key);
}

std::optional<std::string> cookieValue(const Request& req, std::string_view name) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = base::TrimSpacesAndTabs(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

void setCookie(Response& res, const UICookie& c) {
  std::string line = c.name + "=" + c.value;
  if (!c.path.empty()) line += "; Path=" + c.path;
  line += "; Max-Age=" + std::to_string(c.max_age > 0 ? c.max_age : 0);
  if (c.http_only) line += "; HttpOnly";
  if (c.secure) line += "; Secure";
  if (c.same_site_strict) line += "; SameSite=Strict";
  res.headers.emplace("Set-Cookie", line);
}

void setHeader(Response& res, const std::string& key, const std::string& value) {
  // erase drops every key equal under HeaderNameLess, so "location" goes as well as "Location";
  // key and value must not refer into res.headers.
  res.headers.erase(key);
  res.headers.emplace(key, value);
}

std::string locationValue(std::string_view location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(location.size());
  for (unsigned char c : location) {
    // CR and LF fall in this range, so the result stays on one header line: a line feed becomes
    // "%0A".
    if (c >= 0x80 || c <= 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void redirect303(Response& res, const std::string& location) {
  setHeader(res, "Location", locationValue(location));
  res.status = 303;
}

void writeText(Response& res, int status, const std::string& body) {
  res.status = status;
  res.SetContent(body, "text/plain; charset=utf-8");
}

std::string pickerBackPath(const Request& req) {
  QueryPairs kept;
  for (auto& pair : queryPairs(req)) {
    // Names are compared after decoding. "/x?b=2&lang=de&a=1" returns "/x?a=1&b=2", sorted by
    // encodeQuery.
    if (pair.first != "lang") kept.push_back(std::move(pair));
  }
  std::string back = req.path;
  if (!kept.empty()) back += "?" + encodeQuery(std::move(kept));
  return back;
}

}  // namespace vantrel::console
