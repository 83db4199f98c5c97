#pragma once

// The HTTP/1.1 wire format as the console's server speaks it: reading one
// request (request line, headers, a Content-Length or chunked body) and
// writing one response. Separate from the sockets so that it can be fed
// any bytes in tests.
//
// Hostile input is refused, never guessed at: header folding, blanks
// before a colon, control characters, unknown transfer codings, a
// Content-Length beside chunked coding, conflicting or malformed lengths.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console/httpmessage.h"

namespace vantrel::console {

// Where bytes come from and go to. Both calls block until done or until
// the deadline; false means the connection is finished.
class WireSource {
 public:
  virtual ~WireSource() = default;
  virtual bool Fill(std::string& buf, std::chrono::steady_clock::time_point deadline) = 0;
  virtual bool Write(std::string_view data, std::chrono::steady_clock::time_point deadline) = 0;
};

// A buffer over a WireSource; keeps bytes read past one request for the
// next (pipelining).
class WireReader {
 public:
  explicit WireReader(WireSource& src) : src_(src) {}
  bool Buffered() const { return pos_ < buf_.size(); }

  // Makes at least `n` unread bytes available; false when the source ends.
  bool Need(size_t n, std::chrono::steady_clock::time_point deadline);
  // The unread bytes.
  std::string_view Unread() const { return std::string_view(buf_).substr(pos_); }
  void Consume(size_t n);
  // Reads more; false when the source ends.
  bool More(std::chrono::steady_clock::time_point deadline);

 private:
  WireSource& src_;
  std::string buf_;
  size_t pos_ = 0;
};

enum class ParseOutcome {
  ok,       // a request to serve
  closed,   // the client went away or missed a deadline: close silently
  refused,  // answer `refusal` and close
};

struct Refusal {
  int status = 400;
  std::string text = "Bad Request";
};

struct ParsedRequest {
  ParseOutcome outcome = ParseOutcome::closed;
  Refusal refusal;
  Request req;
  bool truncated = false;    // body longer than the limit; only its start kept
  bool close_after = false;  // the connection ends after this response
};

// When the parts of one request are due. Each is a deadline for the whole
// part, not for each read, so a client that trickles bytes gains nothing.
struct RequestDeadlines {
  // The request line and headers (and blank lines before them).
  std::chrono::steady_clock::time_point headers;
  // The whole request, body included; the headers are due by the earlier
  // of the two.
  std::chrono::steady_clock::time_point whole;
};

// Reads one request within `due`. At most `maxBody` bytes of the body are
// kept; a longer body sets `truncated` and `closeAfter` (the rest is not
// read). "Expect: 100-continue" is answered through `out` before the body
// is read. A request not whole by its deadline comes back `closed`.
ParsedRequest readRequest(WireReader& in, RequestDeadlines due, size_t maxBody, WireSource& out);

// Writes `res` for `req`: status line, the handler's headers (a header
// holding a line break is dropped), Date, Content-Length and, when
// `close`, "Connection: close"; the body unless the method is HEAD or the
// status has none (1xx, 204, 304). A missing status is 200. False when
// writing failed.
bool writeResponse(WireSource& out, const Request& req, const Response& res, bool close,
                   std::chrono::steady_clock::time_point deadline);

// Writes the server's own answer to a refused request, with `headers`.
void writeRefusal(WireSource& out, const Refusal& r, const Headers& headers,
                  std::chrono::steady_clock::time_point deadline);

// Percent-decodes a URL path ("%2F" becomes "/", "+" stays); nullopt for a
// broken escape.
std::optional<std::string> decodePath(std::string_view path);

}  // namespace vantrel::console
