/*
 * Runs the console's HTTP server on two detached threads, one accepting requests and one waiting
 * for the context to end. serveUI parses the address, sets up the server and binds before either
 * thread starts, so a bad address or a taken port is returned directly. Both threads and the
 * returned handle share one State, whose flags under `mu` connect them: the accept thread reports
 * that it has ended, the shutdown thread stops the server and limits the wait, and UIServing::Wait
 * returns once either has set `finished`.
 */
#include "app/ui_server.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/ui_http.h"
#include "base/format.h"

namespace vantrel::app {

struct UIServing::State {
  httplib::Server svr;
  std::shared_ptr<const webUI> ui;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool served = false;    // listen_after_bind has returned
  bool finished = false;  // served, or the grace after cancellation is over
};

namespace {

constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kStartPoll = std::chrono::milliseconds(10);

struct HostPort {
  std::string host;
  int port = 0;
};

base::Result<HostPort> splitAddress(std::string_view address) {
  // The last colon splits the address, since an IPv6 host has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080", and the brackets are then dropped.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Errorf("listen tcp %s: missing port in address", address);
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int n = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The number must use up the whole text: "80x" stops early at the x and is refused, as are an
  // empty port and 65536.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 0 || n > 65535) {
    return base::Errorf("listen tcp %s: invalid port %q", address, port);
  }
  return HostPort{host.empty() ? "0.0.0.0" : std::string(host), n};
}

// Serves a request whose body has not been read yet: reads at most
// kUIMaxBody bytes of it, then hands a copy carrying the body to the shell.
void serveWithBody(const webUI& ui, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
  if (req.is_multipart_form_data()) {
    writeText(res, 415, "Unsupported Media Type\n");
    return;
  }
  std::string body;
  bool tooBig = false;
  // A declared length over the limit is refused before any body is read. A missing header parses
  // as 0 and passes, so the reader below counts the bytes as well.
  if (std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > kUIMaxBody) {
    writeText(res, 413, "Request Entity Too Large\n");
    return;
  }
  reader([&](const char* data, size_t n) {
    if (body.size() + n > kUIMaxBody) {
      // Returning false ends the read, and the flag tells this case apart afterwards, when the 413
      // is written.
      tooBig = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (tooBig) {
    writeText(res, 413, "Request Entity Too Large\n");
    return;
  }
  // The request is const and its body was consumed by the reader, so the shell gets a copy with
  // the body filled in.
  httplib::Request copy = req;
  copy.body = std::move(body);
  ui.ServeHTTP(copy, res);
}

void configure(UIServing::State& st) {
  httplib::Server& svr = st.svr;
  // The handlers keep this plain pointer; it stays valid because the State that owns the server
  // owns the shell too.
  const webUI* ui = st.ui.get();
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
  // would let a second console bind an address already in use.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  svr.set_default_headers(uiSecurityHeaders());
  svr.set_read_timeout(std::chrono::seconds(10));
  svr.set_payload_max_length(kUIMaxBody);
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    writeText(res, 500, "Internal Server Error\n");
  });
  auto plain = [ui](const httplib::Request& req, httplib::Response& res) { ui->ServeHTTP(req, res); };
  auto withBody = [ui](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    serveWithBody(*ui, req, res, reader);
  };
  const std::string any = ".*";
  svr.Get(any, plain);  // also HEAD
  svr.Options(any, plain);
  svr.Post(any, withBody);
  svr.Put(any, withBody);
  svr.Patch(any, withBody);
  svr.Delete(any, withBody);
}

// Called when the accept loop has returned. The flags change under the mutex, so a waiter cannot
// check them and then miss the notification.
void markFinished(UIServing::State& st, bool served) {
  {
    std::lock_guard lock(st.mu);
    if (served) st.served = true;
    st.finished = true;
  }
  st.cv.notify_all();
}

// Waits for `ctx`, stops the server and allows kGrace for it to wind down.
void shutdownWhenDone(const base::Context& ctx, const std::shared_ptr<UIServing::State>& st) {
  ctx.Wait();
  // The grace counts from the cancellation, not from the moment stop() gets through.
  auto deadline = std::chrono::steady_clock::now() + kGrace;
  std::unique_lock lock(st->mu);
  bool stopped = false;
  while (!st->served && std::chrono::steady_clock::now() < deadline) {
    // stop() is called once at most. Until the server runs, the loop wakes every 10 ms to look
    // again; after that it sleeps until `served` or the deadline.
    if (!stopped && st->svr.is_running()) {
      st->svr.stop();
      stopped = true;
    }
    // Before the accept loop runs, stop() would be lost: look again shortly.
    auto until = stopped ? deadline : std::min(deadline, std::chrono::steady_clock::now() + kStartPoll);
    st->cv.wait_until(lock, until, [&] { return st->served; });
  }
  // Set even when the deadline passed with requests still running, so that Wait returns after the
  // grace.
  st->finished = true;
  lock.unlock();
  st->cv.notify_all();
}

}  // namespace

int UIServing::Port() const { return state_->port; }

void UIServing::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->finished; });
}

base::Result<UIServing> serveUI(const base::Context& ctx, std::shared_ptr<const webUI> ui, std::string_view address,
                                UIWarn warn) {
  auto hp = splitAddress(address);
  if (!hp) return hp.error();
  auto st = std::make_shared<UIServing::State>();
  st->ui = std::move(ui);
  configure(*st);
  // Cleared so that a failed bind does not report an error left by an earlier call.
  errno = 0;
  if (hp->port == 0) {
    st->port = st->svr.bind_to_any_port(hp->host);
    // A negative result becomes 0, the one value that means "not bound" for both branches.
    if (st->port < 0) st->port = 0;
  } else if (st->svr.bind_to_port(hp->host, hp->port)) {
    st->port = hp->port;
  }
  if (st->port == 0) {
    int e = errno;
    return base::Errorf("listen tcp %s: %s", address, e != 0 ? std::strerror(e) : "cannot bind");
  }
  // The thread holds its own reference to the State, so the server lives on even if every
  // UIServing handle is dropped.
  std::thread([st, warn] {
    bool ok = st->svr.listen_after_bind();
    markFinished(*st, true);
    if (!ok && warn) warn("web UI", base::Error("accept failed"));
  }).detach();
  std::thread([st, ctx] { shutdownWhenDone(ctx, st); }).detach();
  return UIServing(st);
}

}  // namespace vantrel::app
