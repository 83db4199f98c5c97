#include "http/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#if defined(_WIN32)
#include "sys/win/win32.h"
#else
#include "sys/errtext.h"
#endif

namespace vantrel::http {

using base::Context;
using base::Error;
using base::Errorf;
using base::Format;
using base::Registration;
using base::Result;

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The reading of a URL's text that redaction and the refusals before
// libcurl's parse rely on, whatever else the text holds. `scheme` is what
// precedes the first ":" when that is a scheme token (RFC 3986: a letter,
// then letters, digits, "+", "-", "."), else empty. The authority follows
// "//"; without "//" the text is read as starting with it ("user:pw@host/x"
// has the "scheme" user but is meant as an authority, and its password
// must be found). It ends at the path, query or fragment; `authority_pos`
// is where it starts. Host and port are libcurl's reading (parseURL).
struct URLParts {
  std::string scheme;  // lower case
  bool has_slashes = false;
  std::string_view authority;
  size_t authority_pos = 0;
};

URLParts splitURL(std::string_view url) {
  URLParts parts;
  const size_t colon = url.find(':');
  bool scheme_ok = colon != std::string_view::npos && colon > 0;
  for (size_t i = 0; scheme_ok && i < colon; ++i) scheme_ok = isSchemeChar(url[i], i == 0);
  size_t pos = 0;
  if (scheme_ok) {
    parts.scheme = base::ToLower(url.substr(0, colon));
    parts.has_slashes = url.substr(colon + 1, 2) == "//";
    if (parts.has_slashes) pos = colon + 3;
  }
  size_t end = url.find_first_of("/?#", pos);
  if (end == std::string_view::npos) end = url.size();
  parts.authority = url.substr(pos, end - pos);
  parts.authority_pos = pos;
  return parts;
}

// A URL as libcurl reads it: the reading its transfers make of
// CURLOPT_URL, so a host and port taken from it are the ones connected to.
struct CurlURLFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLFree>;

// libcurl's text of a part of `u` (with `flags`), or nullopt when `u` has
// no such part.
std::optional<std::string> urlPart(const CurlURL& u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The refusals that need no more than the text (a control byte, the
// scheme, the "//" before the authority); see CheckURL.
Error checkText(std::string_view url, const URLParts& parts) {
  // A NUL would cut the text curl sees; a line break or other control
  // byte would reach the request line.
  for (unsigned char ch : url) {
    if (ch < 0x20 || ch == 0x7f) return Error("invalid control character in URL");
  }
  if (parts.scheme != "http" && parts.scheme != "https") {
    // Without "//" what looks like a scheme may be a user name
    // ("user:pw@host") or a host ("host:8080"): no scheme was given.
    return Errorf("unsupported protocol scheme %q", parts.has_slashes ? parts.scheme : "");
  }
  // libcurl takes one to three slashes ("http:/host", "http:///host"):
  // here it is two, and an authority after them.
  if (!parts.has_slashes || parts.authority_pos == url.size() || url[parts.authority_pos] == '/') {
    return Error("no Host in request URL");
  }
  return Error();
}

// `url`, which checkText accepts, as libcurl reads it; its refusals as
// CheckURL words them.
Result<CurlURL> parseURL(std::string_view url, const URLParts& parts) {
  CurlURL u(curl_url());
  if (!u) return Error("cannot read the URL: out of memory");
  // A control byte (a NUL among them) was refused: c_str() is the whole text.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0);
  if (rc == CURLUE_OK) return u;
  std::string_view host = parts.authority;
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (rc == CURLUE_NO_HOST || (rc == CURLUE_BAD_IPV6 && host.starts_with("[]"))) {
    return Error("no Host in request URL");
  }
  if (rc == CURLUE_BAD_PORT_NUMBER) return Error("the port is not a number");
  return Error("invalid URL: " + base::LowerFirstLetter(curl_url_strerror(rc)));
}

// Where the user information of `url` ends: at its last "@". The last one
// in the whole text, not only in the authority, so that a password holding
// an unescaped "/", "?" or "#" is still covered; a path holding "@" is
// then hidden too, which errs on the safe side.
size_t userInfoEnd(std::string_view url, const URLParts& parts) {
  size_t at = url.rfind('@');
  return at == std::string_view::npos || at < parts.authority_pos ? std::string_view::npos : at;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Removes the credentials of `url` from a text of curl's. Short pieces are
// left alone: replacing a one-letter user name would garble the text, and
// the service log masks secrets from 8 bytes on as well.
std::string scrubCredentials(std::string text, std::string_view url) {
  URLParts parts = splitURL(url);
  size_t end = userInfoEnd(url, parts);
  if (end == std::string_view::npos) return text;
  std::string_view info = url.substr(parts.authority_pos, end - parts.authority_pos);
  constexpr size_t kMinSecret = 8;
  if (info.size() >= kMinSecret) text = replaceAll(std::move(text), info, "***");
  if (size_t colon = info.find(':');
      colon != std::string_view::npos && info.size() - colon - 1 >= kMinSecret) {
    text = replaceAll(std::move(text), info.substr(colon + 1), "***");
  }
  return text;
}

// "POST" -> "Post", as Go's transport errors name the method.
std::string titleMethod(std::string_view m) {
  if (m.empty()) return "";
  return m.front() + base::ToLower(m.substr(1));
}

struct Transfer {
  const Request* req = nullptr;
  Response resp;
  Error body_err;            // from on_body or body_reader
  std::string upload_chunk;  // pending bytes from body_reader
  size_t upload_pos = 0;
  bool upload_done = false;
};

size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->req->on_body) {
    if (Error err = t->req->on_body(std::string_view(data, len)); !err.ok()) {
      t->body_err = err;
      return 0;  // aborts the transfer
    }
    return len;
  }
  size_t room = t->req->body_limit - std::min(t->req->body_limit, t->resp.body.size());
  if (len > room) t->resp.truncated = true;
  t->resp.body.append(data, std::min(len, room));
  return len;
}

// One line of the reply's header block. A status line starts a new block
// (after a 1xx reply): only the last block's fields are kept.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();
    return len;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;  // the blank line that ends the block
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(base::TrimSpace(line.substr(colon + 1))));
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t cap = size * n;
  while (t->upload_pos >= t->upload_chunk.size()) {
    if (t->upload_done) return 0;
    auto next = t->req->body_reader();
    if (!next.ok()) {
      t->body_err = next.error();
      return CURL_READFUNC_ABORT;
    }
    t->upload_chunk = std::move(next.value());
    t->upload_pos = 0;
    if (t->upload_chunk.empty()) {
      t->upload_done = true;
      return 0;
    }
  }
  size_t len = std::min(cap, t->upload_chunk.size() - t->upload_pos);
  std::memcpy(buf, t->upload_chunk.data() + t->upload_pos, len);
  t->upload_pos += len;
  return len;
}

// Owns the easy and multi handles and the header list of one request.
class Handles {
 public:
  Handles() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
  }
  bool ok() const { return easy_ && multi_; }
  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }
  void addHeader(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
  curl_slist* headers() const { return headers_; }
  void attach() {
    curl_multi_add_handle(multi_, easy_);
    added_ = true;
  }

 private:
  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
};

// A header line is handed to curl as a C string: a NUL would cut it, a
// line break would start another header. The value is not shown, as it
// may be a token.
Error checkHeaders(const Request& req) {
  auto bad = [](std::string_view text) {
    return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
  };
  if (bad(req.method)) return Error("invalid method");
  for (const auto& [k, v] : req.headers) {
    if (bad(k) || k.find(':') != std::string::npos) return Errorf("invalid header field name %q", k);
    if (bad(v)) return Errorf("invalid header field value for %q", k);
  }
  return Error();
}

void configure(Handles& h, const Request& req, Transfer& t, char* errbuf) {
  CURL* e = h.easy();
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (req.keep_headers) {
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  }
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl would otherwise add its own Content-Type to POSTs and wait for
  // "100 Continue" on large bodies.
  bool has_type = false;
  for (const auto& [k, v] : req.headers) {
    // "Name:" alone would remove the header; "Name;" sends it empty.
    h.addHeader(v.empty() ? k + ";" : k + ": " + v);
    if (k.size() == 12 && strncasecmp(k.c_str(), "Content-Type", 12) == 0) has_type = true;
  }
  if (!has_type) h.addHeader("Content-Type:");
  h.addHeader("Expect:");
  if (req.body_reader) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers());
}

// The reason of a failed transfer. A refused or unreachable connection is
// told by the system's own words ("connect: connection refused"), which,
// unlike curl's text, carry no timings.
std::string transportError(CURL* easy, CURLcode result, const char* errbuf) {
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  if (result == CURLE_COULDNT_CONNECT && os_errno != 0) {
#if defined(_WIN32)
    std::string text = sys::win::SocketErrorText(static_cast<int>(os_errno));
#else
    std::string text = sys::ErrnoText(static_cast<int>(os_errno));
#endif
    return "connect: " + base::LowerFirstLetter(std::move(text));
  }
  return errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
}

}  // namespace

Error CheckURL(std::string_view url) {
  const URLParts parts = splitURL(url);
  if (Error err = checkText(url, parts); !err.ok()) return err;
  auto parsed = parseURL(url, parts);
  return parsed ? Error() : parsed.error();
}

std::string Origin(std::string_view url) {
  const URLParts parts = splitURL(url);
  if (!checkText(url, parts).ok()) return "";
  auto parsed = parseURL(url, parts);
  if (!parsed) return "";
  auto host = urlPart(*parsed, CURLUPART_HOST);
  auto port = urlPart(*parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return "";
  std::string out = parts.scheme + "://" + base::ToLower(*host);
  // An IPv6 literal's zone ("[fe80::1%25eth0]") names an interface: the
  // same address on another is another server.
  if (auto zone = urlPart(*parsed, CURLUPART_ZONEID); zone && out.ends_with(']')) {
    out.insert(out.size() - 1, "%25" + *zone);
  }
  return out + ":" + *port;
}

std::string WrittenOrigin(std::string_view url) {
  const URLParts parts = splitURL(url);
  if (!checkText(url, parts).ok()) return "";
  auto parsed = parseURL(url, parts);
  if (!parsed) return "";
  auto port = urlPart(*parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return "";
  std::string_view host = parts.authority;
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && (host.front() != '[' || host.rfind(']') < colon))
    host = host.substr(0, colon);
  return parts.scheme + "://" + base::ToLower(host) + ":" + *port;
}

std::string RedactURL(std::string_view url) {
  URLParts parts = splitURL(url);
  size_t end = userInfoEnd(url, parts);
  if (end == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, parts.authority_pos));
  out += "***";
  out += url.substr(end);
  return out;
}

namespace {

// RFC 3986 percent-decoding; any byte may result, NUL included.
Result<std::string> percentDecode(std::string_view text) {
  auto out = base::PercentDecode(text);
  if (!out) return Error("invalid percent escape in the user information");
  return std::move(*out);
}

}  // namespace

Result<UserInfo> SplitUserInfo(std::string_view url) {
  const URLParts parts = splitURL(url);
  if (Error err = checkText(url, parts); !err.ok()) return err;
  UserInfo info;
  size_t at = parts.authority.rfind('@');
  // RedactURL's reading: everything up to the text's last "@" may be
  // credentials. git and curl end the authority at the first "/", so a
  // password with an unescaped "/" would reach them as host and path.
  if (userInfoEnd(url, parts) != (at == std::string_view::npos ? at : parts.authority_pos + at)) {
    return Error(
        "\"@\" after the host: a user name or password holding \"/\", \"?\" or \"#\" must be "
        "percent-encoded, and so must an \"@\" in the path");
  }
  // The address without its user information is what git is given, and
  // libcurl's reading of it counts; the user information is the text's
  // reading above, the one RedactURL hides.
  if (at == std::string_view::npos) {
    info.url = std::string(url);
  } else {
    info.url = std::string(url.substr(0, parts.authority_pos));
    info.url += url.substr(parts.authority_pos + at + 1);
  }
  if (Error err = CheckURL(info.url); !err.ok()) return err;
  if (at == std::string_view::npos) return info;
  info.present = true;
  info.raw = std::string(parts.authority.substr(0, at));
  std::string_view raw_user = info.raw;
  if (size_t colon = info.raw.find(':'); colon != std::string::npos) {
    raw_user = std::string_view(info.raw).substr(0, colon);
    info.raw_password = info.raw.substr(colon + 1);
  }
  auto user = percentDecode(raw_user);
  if (!user) return user.error();
  auto password = percentDecode(info.raw_password);
  if (!password) return password.error();
  if (user->find(':') != std::string::npos) return Error("the user name holds \":\"");
  info.user = std::move(*user);
  info.password = std::move(*password);
  return info;
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string out = "Basic ";
  for (size_t i = 0; i < plain.size(); i += 3) {
    const size_t n = std::min<size_t>(3, plain.size() - i);
    uint32_t chunk = 0;
    for (size_t k = 0; k < 3; ++k) {
      chunk = (chunk << 8) | (k < n ? static_cast<unsigned char>(plain[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(chunk >> (18 - 6 * k)) & 0x3f] : '=';
    }
  }
  return out;
}

Client::Client() { globalInit(); }

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  std::string prefix = Format("%s %q: ", titleMethod(req.method), RedactURL(req.url));
  if (ctx.Done()) return Error(prefix + ctx.Err().Message(), ctx.Err());
  if (Error err = CheckURL(req.url); !err.ok()) return Error(prefix + err.Message());
  if (Error err = checkHeaders(req); !err.ok()) return Error(prefix + err.Message());
  Handles h;
  if (!h.ok()) return Error(prefix + "cannot create a transfer");
  Transfer t;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(h, req, t, errbuf);
  h.attach();

  // Cancellation wakes the poll below at once.
  CURLM* multi = h.multi();
  Registration wake = ctx.OnDone([multi] { curl_multi_wakeup(multi); });

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return Error(prefix + curl_multi_strerror(mc));
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (ctx.Done()) break;
    // Sleeps until the socket is ready, curl's own timer is due, or the
    // Context wakes us (a wake-up that comes early is kept by curl until
    // this call, so none is lost).
    mc = curl_multi_poll(multi, nullptr, 0, 10000, nullptr);
    if (mc != CURLM_OK) return Error(prefix + curl_multi_strerror(mc));
  }
  wake.Reset();
  if (ctx.Done()) return Error(prefix + ctx.Err().Message(), ctx.Err());
  if (!t.body_err.ok()) return Error(prefix + t.body_err.Message(), t.body_err);
  if (result != CURLE_OK) {
    // curl's own texts may quote parts of the URL; its credentials go.
    return Error(prefix + scrubCredentials(transportError(h.easy(), result, errbuf), req.url));
  }
  long status = 0;
  curl_easy_getinfo(h.easy(), CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  return std::move(t.resp);
}

}  // namespace vantrel::http
