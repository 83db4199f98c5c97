#pragma once

// The HTTP messages the console's server hands to its handlers: a request
// as read from the wire (httpwire) and the response a handler fills in.
// Plain values with no behaviour of their own beyond reading headers; what
// is written back is decided by writeResponse.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace vantrel::console {

// Orders header names without regard to ASCII letter case, as HTTP compares
// them. Transparent, so lookups take a string_view.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Header fields by name: lookups ignore the letter case, each name keeps
// the case it came with, and values of one name keep their order.
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;

// The first value of header `name` in `h`, or "" when there is none.
std::string HeaderValue(const Headers& h, std::string_view name);

struct Request {
  std::string method;
  // The path (percent-encoded, as sent) and query; of an absolute-form
  // target ("http://host/p?q") only these.
  std::string target;
  std::string path;     // the target's path, percent-decoded, without the query
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  Headers headers;
  std::string body;
  // Both ends of the connection: remote_addr is the client's, local_addr
  // the address it reached (which tells loopback from network clients).
  std::string remote_addr;
  int remote_port = 0;
  std::string local_addr;
  int local_port = 0;

  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
  size_t HeaderCount(std::string_view name) const { return headers.count(name); }
  bool HasHeader(std::string_view name) const { return headers.contains(name); }
};

struct Response {
  int status = 0;  // 0: not set, written as 200
  Headers headers;
  std::string body;

  // Sets the body and the one Content-Type header.
  void SetContent(std::string content, std::string_view contentType);

  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
  size_t HeaderCount(std::string_view name) const { return headers.count(name); }
  bool HasHeader(std::string_view name) const { return headers.contains(name); }
};

}  // namespace vantrel::console
