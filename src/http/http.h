#pragma once

// A small HTTP(S) client on libcurl. Every request runs under a Context:
// when it is done the transfer is aborted at once (not at the next
// timeout), and the error says why ("context canceled"). There is no
// overall time limit besides the Context.
//
// Thread-safe: one Client may serve any number of threads; each request
// has its own transfer.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sys/process.h"

namespace vantrel::http {

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given, each exactly once, an empty value too. No Content-Type
  // is added unless one is given here.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `body` as a whole, or streamed from `body_reader` (chunked)
  // when that is set.
  std::string body;
  sys::Reader body_reader;
  // The reply body is kept up to this many bytes; the rest is read and
  // dropped. Ignored when on_body is set.
  size_t body_limit = 64 << 20;
  // When set, the reply body is handed over piecewise instead of kept.
  // Returning an error aborts the transfer with that error.
  std::function<base::Error(std::string_view)> on_body;
  // When set, the reply's header fields are kept in Response::headers
  // (bounded by curl's own limits only: for servers a test controls).
  bool keep_headers = false;
};

struct Response {
  int status = 0;
  std::string body;        // up to Request::body_limit bytes
  bool truncated = false;  // the body was longer than the limit
  // With Request::keep_headers: the final reply's header fields in the
  // order received, names as sent, values without surrounding blanks.
  // Initialised so that a brace-initialised Response may leave it out.
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// Checks that a request may be built for `url`: it must be absolute with
// the scheme http or https (in any letter case), "//" and a host, and
// libcurl must read it (curl_url, the parse its transfers make). Anything
// else fails, so that a bare "forge.example.com" is never sent as plain
// HTTP by guesswork:
//   no scheme or another one -> `unsupported protocol scheme "<scheme>"`,
//                               the scheme in lower case, "" unless "//"
//                               follows it
//   no host                  -> "no Host in request URL"
//   a control byte (NUL, line break, DEL) -> "invalid control character in URL"
//   a port that is no number from 0 to 65535 -> "the port is not a number"
//   anything else libcurl refuses -> "invalid URL: <libcurl's reason>"
//                               ("invalid URL: bad hostname")
base::Error CheckURL(std::string_view url);

// The origin of an http or https URL as "scheme://host:port", from
// libcurl's reading: scheme and host in lower case, the host as libcurl
// connects to it (an IPv4 address in dotted decimal, "%41" decoded), user
// information dropped, the port always given (80 or 443 when the URL names
// none, leading zeros dropped). Two URLs reach the same server exactly
// when their origins are equal. Empty for a URL that CheckURL refuses.
std::string Origin(std::string_view url);

// Origin with the host as `url` spells it, in lower case
// ("https://forge.example:8443", "http://2130706433:9"), for a git
// configuration key http.<url>.*: git matches those keys against the URL
// as written, with only its own normalisation (case, a default port), not
// against the host libcurl would connect to. Empty where Origin is.
std::string WrittenOrigin(std::string_view url);

// `url` with its user information ("user:password@") replaced by "***@",
// so "https://***@host/path": the credentials are never shown, and that
// the URL carries some still is. Everything from the authority's start to
// the last "@" of the text counts, so a password with an unescaped "/"
// stays hidden too; a URL without a scheme is read as starting with its
// authority. Use it wherever a URL goes into an error text or a log line.
std::string RedactURL(std::string_view url);

// The user information of an http or https URL, taken out of it.
struct UserInfo {
  std::string url;           // the URL without its user information and the "@" after it
  bool present = false;      // the URL held "user[:password]@" (an empty one counts)
  std::string user;          // percent-decoded
  std::string password;      // percent-decoded; empty when none was given
  std::string raw;           // the user information as it stood in the URL
  std::string raw_password;  // the password as it stood in the URL
};

// Splits the user information off `url`. The user information is what
// precedes the last "@" of the authority, as RedactURL reads it; it is
// split at its first ":" into user name and password, each
// percent-decoded. The URL without it must pass CheckURL (else its error).
// Fails, naming the reason and never the text:
//   "@" after the authority -> `"@" after the host: a user name or
//       password holding "/", "?" or "#" must be percent-encoded, and so
//       must an "@" in the path`; RedactURL reads such a text as
//       credentials up to that "@", which would otherwise reach the
//       server's path or another host
//   "%" not followed by two hex digits -> "invalid percent escape in the
//       user information"
//   a decoded user name holding ":" -> `the user name holds ":"` (Basic
//       authentication cannot carry it)
// A URL without user information comes back unchanged, `present` false.
base::Result<UserInfo> SplitUserInfo(std::string_view url);

// The Authorization header value of Basic authentication (RFC 7617):
// "Basic " and the base64 of "user:password", the bytes as they are.
std::string BasicAuthorization(std::string_view user, std::string_view password);

class Client {
 public:
  Client();
  // Sends `req` and reads the whole reply. Only http and https are spoken,
  // also on redirects. A URL that CheckURL refuses fails before anything
  // is sent, and so does a method or header holding a NUL or a line break
  // ("invalid header field value for \"Authorization\""). Every failure (malformed URL, refused, unresolved,
  // TLS, aborted) is an error of the form `Post "http://host/path": <reason>`, with the URL redacted as
  // RedactURL does; any HTTP status is a Response.
  base::Result<Response> Do(const base::Context& ctx, const Request& req) const;
};

}  // namespace vantrel::http
