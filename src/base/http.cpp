/*
 * Runs one HTTP transfer per call by driving a libcurl multi handle on the caller's thread.
 * Client::Do creates the handles, lets configure turn the request into curl options, then
 * alternates perform and poll until the transfer ends or the Context is done. Curl calls onWrite
 * and onRead from inside that loop; both work on the Transfer on Do's stack, where they leave the
 * reply, the upload position and any error from the caller's callbacks. Do then reports the first
 * error it finds, in the order Context, body callback, curl.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "base/format.h"

namespace vantrel::base::http {

namespace {

// The once flag lets Clients be constructed on several threads while curl's global setup still
// runs a single time.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "POST" -> "Post", as Go's transport errors name the method.
std::string titleMethod(std::string_view m) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    out += i == 0 ? c : static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  }
  return out;
}

struct Transfer {
  const Request* req = nullptr;
  Response resp;
  Error body_err;             // from on_body or body_reader
  std::string upload_chunk;   // pending bytes from body_reader
  size_t upload_pos = 0;
  bool upload_done = false;
};

// Curl takes a return value other than len as a failure, so bytes beyond the limit are dropped but
// still reported as consumed.
size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->req->on_body) {
    if (Error err = t->req->on_body(std::string_view(data, len))) {
      t->body_err = err;
      return 0;  // aborts the transfer
    }
    return len;
  }
  // With a limit of 10 and 8 bytes kept, room is 2: a piece of 5 bytes adds 2 and sets truncated.
  // The min keeps the unsigned subtraction from wrapping.
  size_t room = t->req->body_limit - std::min(t->req->body_limit, t->resp.body.size());
  if (len > room) t->resp.truncated = true;
  t->resp.body.append(data, std::min(len, room));
  return len;
}

// Hands out the current chunk in pieces of at most cap bytes and asks body_reader for more only
// when it is used up. Returning 0 tells curl that the body is complete, so an empty chunk from the
// reader ends the upload.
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
  // The easy handle must leave the multi handle before either is cleaned up. Curl does not copy
  // the header list, so it is freed only after that removal. Null handles from a failed
  // construction are accepted by these cleanup calls.
  ~Handles() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
  }
  bool ok() const { return easy_ && multi_; }
  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }
  // curl_slist_append copies the text, so a temporary string may be passed.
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

void configure(Handles& h, const Request& req, Transfer& t, char* errbuf) {
  CURL* e = h.easy();
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals, which would affect the whole process when several threads run
  // transfers.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl would otherwise add its own Content-Type to POSTs and wait for
  // "100 Continue" on large bodies.
  bool has_type = false;
  for (const auto& [k, v] : req.headers) {
    h.addHeader(k + ": " + v);
    if (k.size() == 12 && strncasecmp(k.c_str(), "Content-Type", 12) == 0) has_type = true;
  }
  // A name with nothing after the colon tells curl to leave that header out.
  if (!has_type) h.addHeader("Content-Type:");
  h.addHeader("Expect:");
  if (req.body_reader) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    // CURLOPT_UPLOAD alone would send PUT; this puts the request's own method back.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // The explicit size lets the body hold NUL bytes. Curl keeps only the pointer set next, so
    // req.body must stay unchanged until the transfer ends.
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
    std::string text = std::strerror(static_cast<int>(os_errno));
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "connect: " + text;
  }
  // The buffer stays empty when curl has no details to give; the general text for the code is used
  // then.
  return errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
}

}  // namespace

Client::Client() { globalInit(); }

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  std::string prefix = Format("%s %q: ", titleMethod(req.method), req.url);
  if (ctx.Done()) return Error(prefix + ctx.Err().Message(), ctx.Err());
  Handles h;
  if (!h.ok()) return Error(prefix + "cannot create a transfer");
  Transfer t;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(h, req, t, errbuf);
  h.attach();

  // Cancellation wakes the poll below at once.
  CURLM* multi = h.multi();
  // The callback holds the raw multi handle. Declared after h, the registration is destroyed
  // before it on the early returns below.
  Registration wake = ctx.OnDone([multi] { curl_multi_wakeup(multi); });

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return Error(prefix + curl_multi_strerror(mc));
    if (running == 0) {
      int left = 0;
      // Results are read only once nothing is running; with a single easy handle, the one DONE
      // message carries the outcome of the transfer.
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
  // A callback that stops the transfer also makes curl report a failure of its own, so the
  // callback's error is checked first to keep the real reason.
  if (t.body_err) return Error(prefix + t.body_err.Message(), t.body_err);
  if (result != CURLE_OK) return Error(prefix + transportError(h.easy(), result, errbuf));
  long status = 0;
  curl_easy_getinfo(h.easy(), CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  // resp is a member of t, so without the move the whole body would be copied.
  return std::move(t.resp);
}

}  // namespace vantrel::base::http
