#pragma once

// Small request and response helpers of the web console: query and form
// values, cookies, headers and redirects.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/httpmessage.h"

namespace vantrel::console {

// Ordered name/value pairs of a URL query or URL-encoded form.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes "a=1&b=x+y" the way browsers encode forms: pairs split on "&",
// "+" is a blank, %XX is a byte. A pair with a broken escape is skipped;
// a pair without "=" has an empty value. Pure.
QueryPairs parseQuery(std::string_view raw);

// Encodes pairs sorted by name (values of one name keep their order) as
// standard URL query text: unreserved bytes A-Z a-z 0-9 - _ . ~ as they
// are, blank as "+", everything else as %XX with upper-case hex. Pure.
std::string encodeQuery(QueryPairs pairs);

// One query component escaped the same way (Go's url.QueryEscape).
std::string queryEscape(std::string_view s);

// The request's query pairs, parsed from its target.
QueryPairs queryPairs(const Request& req);

// The first value of query parameter `key`, or "" when absent.
std::string queryValue(const Request& req, std::string_view key);

// The first value of form field `key`: from the body when its Content-Type
// is application/x-www-form-urlencoded, else from the query; "" when absent.
std::string formValue(const Request& req, std::string_view key);

// The value of the first cookie named `name` across all Cookie headers, or
// nullopt when there is none.
std::optional<std::string> cookieValue(const Request& req, std::string_view name);

// A Set-Cookie line. max_age: seconds to keep it; 0 expires it at once.
struct UICookie {
  std::string name;
  std::string value;
  std::string path = "/";
  long max_age = 0;
  bool http_only = false;
  bool same_site_strict = false;
  bool secure = false;
};

// Adds a Set-Cookie header (earlier cookies stay).
void setCookie(Response& res, const UICookie& cookie);

// Sets header `key` to `value`, replacing every earlier value.
void setHeader(Response& res, const std::string& key, const std::string& value);

// Answers 303 See Other with Location `location`.
void redirect303(Response& res, const std::string& location);

// `location` fit for a Location header: bytes outside printable ASCII
// (UTF-8 of a non-ASCII path, blanks, controls) percent-encoded; "%" and
// everything else kept, so an address that is encoded already stays so.
std::string locationValue(std::string_view location);

// Answers `status` with a plain-text body.
void writeText(Response& res, int status, const std::string& body);

// The path of the request plus its query without any "lang" parameter
// (re-encoded by encodeQuery, "?" added only when something is left): the
// page the language picker returns to.
std::string pickerBackPath(const Request& req);

}  // namespace vantrel::console
