/*
 * Turns bytes from a WireSource into a Request and a Response back into bytes. readRequest skips
 * blank lines, waits for the whole header block, lets parseHead fill the request, settles how the
 * body is framed and then reads it. WireReader keeps bytes beyond the current request, so the next
 * call on the same reader finds a pipelined one there. Bad input comes back as a refusal for
 * writeRefusal to send, while a client that stalls or leaves yields a default ParsedRequest and no
 * answer. Response framing headers are written here, not taken from the handler.
 */
#include "console/httpwire.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>

#include "base/strings.h"
#include "base/time.h"
#include "console/httpserver.h"

namespace vantrel::console {

using Clock = std::chrono::steady_clock;

// Drops consumed bytes before reading more: cheaply when all are consumed, otherwise only past
// 65536 of them, so that small requests do not move the buffer each time. buf_ may shift or
// reallocate, so views into it must be taken again after this call.
bool WireReader::More(Clock::time_point deadline) {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > (1 << 16)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return src_.Fill(buf_, deadline);
}

// On false the bytes that did arrive stay buffered. The subtraction relies on pos_ never passing
// buf_.size(), which the clamp in Consume keeps.
bool WireReader::Need(size_t n, Clock::time_point deadline) {
  while (buf_.size() - pos_ < n) {
    if (!More(deadline)) return false;
  }
  return true;
}

void WireReader::Consume(size_t n) { pos_ = std::min(buf_.size(), pos_ + n); }

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// True when a comma-separated header value lists `token` (any case).
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    // Only the list item is folded, so token must be given in lower case.
    if (base::ToLower(base::TrimSpacesAndTabs(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

ParsedRequest refuse(int status, std::string text) {
  ParsedRequest p;
  p.outcome = ParseOutcome::refused;
  p.refusal = Refusal{status, std::move(text)};
  return p;
}

// Finds the end of the header block: the offset just past the empty line,
// or npos. A bare LF ends a line as well as CR LF.
size_t headerEnd(std::string_view s) {
  // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the LF at 15 is followed by 'H' and the one at 24 by
  // CR LF, so the result is 25 + 2 = 27, the full length.
  for (size_t i = s.find('\n'); i != std::string_view::npos; i = s.find('\n', i + 1)) {
    size_t next = i + 1;
    if (next < s.size() && s[next] == '\n') return next + 1;
    if (next + 1 < s.size() && s[next] == '\r' && s[next + 1] == '\n') return next + 2;
  }
  return std::string_view::npos;
}

std::optional<uint64_t> parseDecimal(std::string_view s) {
  // 19 digits are at most 9999999999999999999, which fits 64 bits; the checks below refuse signs,
  // blanks and lists such as "5, 5".
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<uint64_t> parseHex(std::string_view s) {
  // 15 hex digits are 60 bits, so adding the size of the body held so far cannot overflow 64 bits.
  if (s.empty() || s.size() > 15) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Splits off one line (without its CR LF or LF).
std::string_view nextLine(std::string_view& block) {
  size_t nl = block.find('\n');
  std::string_view line = block.substr(0, nl);
  block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// Parses the request line and headers into `p.req`; false with a refusal.
bool parseHead(std::string_view block, ParsedRequest& p) {
  // Blank lines before a request line are allowed.
  std::string_view line;
  do {
    line = nextLine(block);
  } while (line.empty() && !block.empty());
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    p = refuse(400, "Bad Request: malformed request line");
    return false;
  }
  std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (!isToken(method) || target.empty() || hasControl(target)) {
    p = refuse(400, "Bad Request: malformed request line");
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    p = refuse(505, "HTTP Version Not Supported");
    return false;
  }
  p.req.method = std::string(method);
  p.req.version = std::string(version);
  // An absolute-form target names this server; only its path and query count.
  std::string_view rest = target;
  for (std::string_view scheme : {"http://", "https://"}) {
    // After a match rest begins with '/' or '?', so the second scheme cannot match as well. Once
    // scheme and host are cut, "?q" becomes "/?q" and nothing at all becomes "/".
    if (base::ToLower(rest.substr(0, scheme.size())) == scheme) {
      rest.remove_prefix(scheme.size());
      size_t slash = rest.find_first_of("/?");
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      if (rest.starts_with("?")) p.req.target = "/" + std::string(rest);
    }
  }
  if (p.req.target.empty()) p.req.target = std::string(rest);
  if (!p.req.target.starts_with("/")) {
    p = refuse(400, "Bad Request: malformed request target");
    return false;
  }
  // Only the path is decoded, and it is cut at '?' beforehand so that an escaped %3F stays part of
  // it; target keeps its escapes for the query parser.
  std::string_view rawPath = std::string_view(p.req.target).substr(0, p.req.target.find('?'));
  auto path = decodePath(rawPath);
  if (!path) {
    p = refuse(400, "Bad Request: malformed request target");
    return false;
  }
  p.req.path = std::move(*path);
  while (!block.empty()) {
    line = nextLine(block);
    if (line.empty()) break;
    size_t colon = line.find(':');
    // A leading blank would mean a folded continuation line, and isToken also refuses a blank
    // between name and colon, as in "Host : a".
    if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos ||
        !isToken(line.substr(0, colon))) {
      p = refuse(400, "Bad Request: malformed header line");
      return false;
    }
    std::string_view value = base::TrimSpacesAndTabs(line.substr(colon + 1));
    if (hasControl(value)) {
      p = refuse(400, "Bad Request: malformed header value");
      return false;
    }
    p.req.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  }
  return true;
}

// Reads a body of `length` bytes, keeping at most `maxBody` of them.
bool readSized(WireReader& in, uint64_t length, size_t maxBody, Clock::time_point deadline,
               ParsedRequest& p) {
  // The bytes beyond maxBody stay unread and would be taken for the next request, so the
  // connection has to close. With a limit of 10 and a length of 25, 10 bytes are kept.
  if (length > maxBody) {
    p.truncated = true;
    p.close_after = true;
  }
  size_t keep = static_cast<size_t>(std::min<uint64_t>(length, maxBody));
  if (!in.Need(keep, deadline)) return false;
  p.req.body.assign(in.Unread().substr(0, keep));
  in.Consume(keep);
  return true;
}

// Reads one line of chunked framing (at most 4 KiB).
std::optional<std::string> chunkLine(WireReader& in, Clock::time_point deadline) {
  for (;;) {
    std::string_view u = in.Unread();
    size_t nl = u.find('\n');
    if (nl != std::string_view::npos) {
      std::string line(u.substr(0, nl));
      in.Consume(nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // The limit applies to buffered bytes without a line feed; the view is taken afresh each round
    // because More may move the buffer.
    if (u.size() > 4096 || !in.More(deadline)) return std::nullopt;
  }
}

// Reads a chunked body; keeps at most `maxBody` bytes. Returns false when
// the framing is broken or the client stalls (the connection is dropped).
bool readChunked(WireReader& in, size_t maxBody, Clock::time_point deadline, ParsedRequest& p) {
  for (;;) {
    auto line = chunkLine(in, deadline);
    if (!line) return false;
    // Chunk extensions after ';' are ignored: "1A;x=y" is a chunk of 26 bytes.
    std::string_view sizeText = base::TrimSpacesAndTabs(std::string_view(*line).substr(0, line->find(';')));
    auto size = parseHex(sizeText);
    if (!size) {
      p = refuse(400, "Bad Request: malformed chunk size");
      return false;
    }
    if (*size == 0) break;
    // An exact fit is not truncated: with a limit of 10 and 8 bytes held, a chunk of 2 passes,
    // while one of 5 adds 2 bytes and ends the read. The remaining framing is then unread too,
    // hence close_after.
    if (p.req.body.size() + *size > maxBody) {
      // Keep what fits and stop reading: the rest stays unread.
      size_t room = maxBody - p.req.body.size();
      if (!in.Need(room, deadline)) return false;
      p.req.body.append(in.Unread().substr(0, room));
      p.truncated = true;
      p.close_after = true;
      return true;
    }
    if (!in.Need(static_cast<size_t>(*size) + 1, deadline)) return false;
    p.req.body.append(in.Unread().substr(0, static_cast<size_t>(*size)));
    in.Consume(static_cast<size_t>(*size));
    // The line break after the data is not counted in the chunk's size, so the rest of this line
    // must be empty.
    auto end = chunkLine(in, deadline);
    if (!end) return false;
    if (!end->empty()) {
      p = refuse(400, "Bad Request: chunk data longer than its size");
      return false;
    }
  }
  // Trailer fields are read and dropped.
  for (;;) {
    // They must still be consumed up to the empty line, or the next request on the connection
    // would start inside them.
    auto trailer = chunkLine(in, deadline);
    if (!trailer) return false;
    if (trailer->empty()) return true;
  }
}

std::string_view reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

std::string httpDate() {
  std::tm tm = base::ToUtcTime(std::time(nullptr));
  char buf[64];
  size_t n = std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

bool bodyAllowed(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

// A CR or LF in a value would end the header line early and start another; writeResponse leaves
// such a header out.
bool safeHeader(const std::string& key, const std::string& value) {
  return isToken(key) && value.find_first_of("\r\n") == std::string::npos &&
         value.find('\0') == std::string::npos;
}

}  // namespace

// Unlike query decoding, this keeps '+' as it is: "/a%2Fb+c" gives "/a/b+c".
std::optional<std::string> decodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    uint8_t byte = 0;
    auto [end, ec] = std::from_chars(path.data() + i + 1, path.data() + i + 3, byte, 16);
    if (ec != std::errc() || end != path.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

ParsedRequest readRequest(WireReader& in, RequestDeadlines due, size_t maxBody, WireSource& out) {
  const Clock::time_point headerDeadline = std::min(due.headers, due.whole);
  // Blank lines before the request line are skipped (they would otherwise
  // end an empty header block), as many as the header limit allows.
  for (size_t blank = 0;;) {
    std::string_view u = in.Unread();
    size_t n = u.starts_with("\r\n") ? 2 : u.starts_with("\n") ? 1 : 0;
    // A lone CR may be the first half of CR LF, so it waits for more bytes instead of being taken
    // as the request's start.
    if (n == 0 && !(u.empty() || u == "\r")) break;
    if (n == 0) {
      if (!in.More(headerDeadline)) return ParsedRequest{};
      continue;
    }
    blank += n;
    if (blank > kMaxHeaderBytes) return refuse(400, "Bad Request: blank lines before the request");
    in.Consume(n);
  }
  size_t end = std::string_view::npos;
  for (;;) {
    end = headerEnd(in.Unread());
    if (end != std::string_view::npos) break;
    if (in.Unread().size() > kMaxHeaderBytes) return refuse(431, "Request Header Fields Too Large");
    if (!in.More(headerDeadline)) return ParsedRequest{};
  }
  // The check in the loop misses a block whose end arrived in the same read that passed the limit.
  if (end > kMaxHeaderBytes) return refuse(431, "Request Header Fields Too Large");
  ParsedRequest p;
  std::string head(in.Unread().substr(0, end));
  in.Consume(end);
  if (!parseHead(head, p)) return p;

  const Headers& h = p.req.headers;
  std::string connection;
  for (auto [it, last] = h.equal_range("Connection"); it != last; ++it) connection += it->second + ",";
  p.close_after = p.req.version == "HTTP/1.0" || hasToken(connection, "close");

  bool chunked = false;
  std::optional<uint64_t> length;
  auto te = h.equal_range("Transfer-Encoding");
  if (te.first != te.second) {
    // Only a single plain "chunked" is accepted; a list such as "gzip, chunked" gets 501.
    if (std::next(te.first) != te.second || base::ToLower(te.first->second) != "chunked" ||
        p.req.version == "HTTP/1.0") {
      return refuse(501, "Not Implemented: unsupported transfer encoding");
    }
    chunked = true;
  }
  for (auto [it, last] = h.equal_range("Content-Length"); it != last; ++it) {
    auto n = parseDecimal(it->second);
    // Repeated equal lengths pass, but differing ones, or a length beside chunked, leave the end
    // of the body ambiguous and are refused.
    if (!n || (length && *length != *n) || chunked) return refuse(400, "Bad Request: bad Content-Length");
    length = n;
  }
  bool hasBody = chunked || (length && *length > 0);
  auto expect = h.find("Expect");
  if (expect != h.end()) {
    if (base::ToLower(expect->second) != "100-continue") return refuse(417, "Expectation Failed");
    // The client may hold its body back until this line arrives, so it goes out before the body is
    // read, within the request's overall deadline. HTTP/1.0 has no interim responses.
    if (hasBody && p.req.version == "HTTP/1.1" &&
        !out.Write("HTTP/1.1 100 Continue\r\n\r\n", std::min(Clock::now() + kWriteTime, due.whole))) {
      return ParsedRequest{};
    }
  }
  bool read = chunked ? readChunked(in, maxBody, due.whole, p)
                      : readSized(in, length.value_or(0), maxBody, due.whole, p);
  // Broken framing is answered; a client that stalls or leaves is not.
  if (!read) return p.outcome == ParseOutcome::refused ? p : ParsedRequest{};
  p.outcome = ParseOutcome::ok;
  return p;
}

bool writeResponse(WireSource& out, const Request& req, const Response& res, bool close,
                   Clock::time_point deadline) {
  int status = res.status > 0 ? res.status : 200;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  for (const auto& [key, value] : res.headers) {
    std::string k = base::ToLower(key);
    // Framing and date are written below; a handler's copy could contradict the body's actual size
    // or the choice to close.
    if (k == "content-length" || k == "connection" || k == "transfer-encoding" || k == "date") continue;
    if (!safeHeader(key, value)) continue;
    head += key + ": " + value + "\r\n";
  }
  head += "Date: " + httpDate() + "\r\n";
  bool withBody = bodyAllowed(status);
  // HEAD gets the length the body would have, though the body itself is left out below; 1xx, 204
  // and 304 get neither.
  if (withBody) head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  if (withBody && req.method != "HEAD") head += res.body;
  return out.Write(head, deadline);
}

// SetContent runs after the headers are copied, so it replaces a Content-Type among them. The
// default Request's method is not HEAD, so the text is written too, and the response announces
// that the connection closes.
void writeRefusal(WireSource& out, const Refusal& r, const Headers& headers, Clock::time_point deadline) {
  Request req;
  Response res;
  res.headers = headers;
  res.status = r.status;
  res.SetContent(std::to_string(r.status) + " " + r.text + "\n", "text/plain; charset=utf-8");
  writeResponse(out, req, res, true, deadline);
}

}  // namespace vantrel::console
