#include "console/httpserver.h"

#include <map>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "console/evict.h"
#include "console/httpwire.h"
#include "console/net/socket.h"

namespace vantrel::console {

using Clock = std::chrono::steady_clock;

struct HTTPServer::State {
  Listener listener;
  HTTPHandler handler;
  HTTPServerOptions opts;
  net::Waker wake;  // readable for good once stopping

  base::Mutex mu;
  base::CondVar cv;
  bool stopping GUARDED_BY(mu) = false;
  bool accept_done GUARDED_BY(mu) = false;
  bool cut GUARDED_BY(mu) = false;  // the grace ran out

  // What the accept loop needs to know of a connection to choose one to
  // close when every place is taken.
  struct ConnState {
    ConnPhase phase = ConnPhase::opening;
    Clock::time_point since;  // when the phase began (see ConnView)
    // When the current run of requests began: the first byte of the first
    // request since the connection was last idle; pipelined once a
    // request of the run was already buffered when the one before it had
    // been answered.
    Clock::time_point run_since;
    bool pipelined = false;
    bool evicted = false;  // closed to make room; ends at its next wake
  };
  std::map<net::Handle, ConnState> conns GUARDED_BY(mu);  // open connection sockets
  size_t evicting GUARDED_BY(mu) = 0;                     // evicted, not yet gone
};

namespace {

enum class Ready { yes, timeout, woken, failed };

// Waits until `fd` has `events`, the deadline passes, or (with a wake
// handle) the server starts stopping.
Ready waitFd(net::Handle fd, short events, Clock::time_point deadline, net::Handle wake) {
  const bool wakeable = wake != net::kNoSocket;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Ready::timeout;
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = net::Poll(fds, wakeable ? 2 : 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n < 0 && net::Interrupted(net::LastError())) continue;
    if (n < 0) return Ready::failed;
    if (n == 0) continue;  // recompute: the deadline decides
    if (wakeable && (fds[1].revents & POLLIN)) return Ready::woken;
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return Ready::yes;
    if (fds[0].revents & POLLNVAL) return Ready::failed;
  }
}

// One client connection: a buffered reader and a writer, both bounded by
// deadlines.
class Conn : public WireSource {
 public:
  Conn(net::Handle fd, net::Handle wake) : fd_(fd), wake_(wake) {}

  // Appends whatever arrives before `deadline`; false on end of stream,
  // error or timeout.
  bool Fill(std::string& buf, Clock::time_point deadline) override {
    char tmp[16384];
    for (;;) {
      std::ptrdiff_t n = net::Recv(fd_, tmp, sizeof(tmp));
      if (n > 0) {
        buf.append(tmp, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) return false;
      int e = net::LastError();
      if (net::Interrupted(e)) continue;
      if (!net::WouldBlock(e)) return false;
      if (waitFd(fd_, POLLIN, deadline, net::kNoSocket) != Ready::yes) return false;
    }
  }

  // Waits for a request's first byte until `deadline`; false when that
  // passes or the server is stopping.
  bool AwaitRequest(Clock::time_point deadline) { return waitFd(fd_, POLLIN, deadline, wake_) == Ready::yes; }

  bool Write(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      std::ptrdiff_t n = net::Send(fd_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0) {
        int e = net::LastError();
        if (net::Interrupted(e)) continue;
        if (!net::WouldBlock(e)) return false;
      }
      if (waitFd(fd_, POLLOUT, deadline, net::kNoSocket) != Ready::yes) return false;
    }
    return true;
  }

 private:
  net::Handle fd_;
  net::Handle wake_;
};

bool stopping(HTTPServer::State& st) {
  base::MutexLock lock(st.mu);
  return st.stopping;
}

void setPhase(HTTPServer::State& st, HTTPServer::State::ConnState& cs, ConnPhase phase) REQUIRES(st.mu) {
  cs.phase = phase;
  cs.since = Clock::now();
  // The accept loop may be waiting for a connection it can close.
  st.cv.notify_all();
}

// Marks the connection as serving a request (or done with it). A request
// that is whole only once the server stops, or whose connection was closed
// to make room while it arrived, is not served: false then.
bool markHandling(HTTPServer::State& st, net::Handle fd, bool on) {
  base::MutexLock lock(st.mu);
  auto& cs = st.conns.at(fd);
  if (on && (st.stopping || cs.evicted)) return false;
  setPhase(st, cs, on ? ConnPhase::handling : ConnPhase::opening);
  return true;
}

// Marks a request that is already (partly) buffered, sent before the
// answer to the one before it, as arriving from now.
void markPipelined(HTTPServer::State& st, net::Handle fd) {
  base::MutexLock lock(st.mu);
  auto& cs = st.conns.at(fd);
  cs.pipelined = true;
  setPhase(st, cs, ConnPhase::reading);
}

// Marks the answer as being written from now: a client that does not take
// it may be closed to make room once that is late.
void markWriting(HTTPServer::State& st, net::Handle fd) {
  base::MutexLock lock(st.mu);
  setPhase(st, st.conns.at(fd), ConnPhase::writing);
}

// Waits, marked idle, for the first byte of the connection's next request
// until `deadline`, then marks the request as arriving. While idle the
// connection may be evicted by the accept loop to make room; false then,
// as on a timeout or shutdown.
bool awaitIdle(HTTPServer::State& st, Conn& conn, net::Handle fd, Clock::time_point deadline) {
  {
    base::MutexLock lock(st.mu);
    setPhase(st, st.conns.at(fd), ConnPhase::idle);
  }
  bool ready = conn.AwaitRequest(deadline);
  base::MutexLock lock(st.mu);
  auto& cs = st.conns.at(fd);
  ready = ready && !cs.evicted;
  setPhase(st, cs, ready ? ConnPhase::reading : ConnPhase::opening);
  cs.run_since = cs.since;
  cs.pipelined = false;
  return ready;
}

void serveConn(const std::shared_ptr<HTTPServer::State>& st, net::Handle fd) {
  Conn conn(fd, st->wake.handle());
  WireReader reader(conn);
  net::Endpoint peer = net::remoteAddr(fd);
  net::Endpoint local = net::localAddr(fd);
  // The first request's headers are due 10 s after the connection's start;
  // until its first byte the connection counts as idle. Every request is
  // due whole kRequestTime after its first byte.
  const auto opened = Clock::now();
  for (bool first = true;; first = false) {
    if (!first && stopping(*st)) break;
    if (reader.Buffered()) {
      markPipelined(*st, fd);
    } else if (!awaitIdle(*st, conn, fd, first ? opened + kHeaderTime : Clock::now() + kIdleTime)) {
      break;
    }
    const auto begun = Clock::now();
    const RequestDeadlines due{.headers = (first ? opened : begun) + kHeaderTime,
                               .whole = begun + kRequestTime};
    ParsedRequest in = readRequest(reader, due, st->opts.max_body, conn);
    if (in.outcome == ParseOutcome::closed) break;
    if (in.outcome == ParseOutcome::refused) {
      writeRefusal(conn, in.refusal, st->opts.base_headers, Clock::now() + kWriteTime);
      break;
    }
    in.req.remote_addr = peer.ip;
    in.req.remote_port = peer.port;
    in.req.local_addr = local.ip;
    in.req.local_port = local.port;
    if (!markHandling(*st, fd, true)) break;
    Response res;
    try {
      st->handler(in.req, res, BodyInfo{.truncated = in.truncated});
    } catch (const std::exception&) {
      res = Response();
      res.headers = st->opts.base_headers;
      res.status = 500;
      res.SetContent("Internal Server Error\n", "text/plain; charset=utf-8");
    }
    bool close = in.close_after || stopping(*st);
    markWriting(*st, fd);
    bool written = writeResponse(conn, in.req, res, close, Clock::now() + kWriteTime);
    markHandling(*st, fd, false);
    if (!written || close) break;
  }
  base::MutexLock lock(st->mu);
  auto it = st->conns.find(fd);
  if (it->second.evicted) --st->evicting;
  st->conns.erase(it);
  net::CloseSocket(fd);  // under mu, so the final cut never touches a reused handle
  st->cv.notify_all();
}

// Closes one connection to make room for a waiting client, as
// chooseEviction picks it, and returns time_point::max(); with none to
// close (or one already closing), returns when to ask again, max() for
// "when a connection changes phase". A connection marked idle whose next
// request has begun to arrive counts as arriving from now, even before
// its thread has noticed.
Clock::time_point evictOne(HTTPServer::State& st) REQUIRES(st.mu) {
  if (st.evicting > 0) return Clock::time_point::max();  // its thread's exit wakes the loop
  const auto now = Clock::now();
  std::vector<net::Handle> fds;
  std::vector<ConnView> views;
  fds.reserve(st.conns.size());
  views.reserve(st.conns.size());
  for (const auto& [fd, cs] : st.conns) {
    if (cs.evicted) continue;
    ConnView v{.phase = cs.phase,
               .since = cs.since,
               .pipelined_since = cs.pipelined ? std::optional(cs.run_since) : std::nullopt};
    if (v.phase == ConnPhase::idle) {
      pollfd p{fd, POLLIN, 0};
      if (net::Poll(&p, 1, 0) != 0) {
        v = ConnView{.phase = ConnPhase::reading, .since = now, .pipelined_since = std::nullopt};
      }
    }
    fds.push_back(fd);
    views.push_back(v);
  }
  EvictChoice choice = chooseEviction(views, now);
  if (!choice.victim) return choice.retry_at;
  const net::Handle victim = fds[*choice.victim];
  st.conns.at(victim).evicted = true;
  ++st.evicting;
  // Its thread wakes from its wait, sees the mark or the shut socket and
  // closes; the handle stays valid until then because closing happens
  // under mu.
  net::ShutdownBoth(victim);
  return Clock::time_point::max();
}

void acceptLoop(const std::shared_ptr<HTTPServer::State>& st) {
  const net::Handle lfd = st->listener.sock.get();
  for (;;) {
    // Wait for a client first, then for a place: with every place taken, a
    // waiting client makes room by closing an idle connection or one whose
    // request is late (evictOne), so neither idle keep-alive connections
    // nor stalled requests can keep a new one out. Connections being
    // served are bounded by their deadlines instead.
    Ready r = waitFd(lfd, POLLIN, Clock::time_point::max(), st->wake.handle());
    if (r == Ready::woken) break;
    if (r != Ready::yes) {
      if (st->opts.on_serve_error)
        st->opts.on_serve_error(base::Errorf("accept: %s", net::ErrorText(net::LastError())));
      break;
    }
    {
      base::MutexLock lock(st->mu);
      while (!st->stopping && st->conns.size() >= kMaxConnections) {
        const auto retryAt = evictOne(*st);
        if (retryAt == Clock::time_point::max()) {
          st->cv.wait(lock);
        } else {
          st->cv.wait_until(lock, retryAt);
        }
      }
      if (st->stopping) break;
    }
    net::Socket accepted = net::Accept(lfd);
    if (!accepted.valid()) {
      int e = net::LastError();
      if (net::AcceptTemporary(e)) {
        // Out of descriptors and the like: give running connections a
        // moment to end rather than spinning on the same failure.
        if (net::OutOfResources(e)) {
          waitFd(st->wake.handle(), POLLIN, Clock::now() + std::chrono::milliseconds(100), net::kNoSocket);
        }
        continue;
      }
      if (st->opts.on_serve_error) st->opts.on_serve_error(base::Errorf("accept: %s", net::ErrorText(e)));
      break;
    }
    net::Handle c = accepted.Release();
    {
      base::MutexLock lock(st->mu);
      st->conns.emplace(c, HTTPServer::State::ConnState{});
    }
    // Not joined: the connection's thread holds the shared state, so it
    // may outlive the server object, and Shutdown waits (within its
    // grace) for the connection to leave `conns`.
    std::thread([st, c] { serveConn(st, c); }).detach();
  }
  base::MutexLock lock(st->mu);
  st->listener.sock.Reset();
  st->accept_done = true;
  st->cv.notify_all();
}

}  // namespace

HTTPServer::HTTPServer(Listener listener, HTTPHandler handler, HTTPServerOptions opts)
    : st_(std::make_shared<State>()) {
  st_->listener = std::move(listener);
  st_->handler = std::move(handler);
  st_->opts = std::move(opts);
  if (auto err = st_->wake.Open(); !err.ok()) {
    // Without a way to wake its waits the server could not stop; it does
    // not start, and says why.
    if (st_->opts.on_serve_error) st_->opts.on_serve_error(base::Errorf("serve: %w", err));
    st_->listener.sock.Reset();
    st_->accept_done = true;
    return;
  }
  // Not joined: the loop holds the shared state, and Shutdown waits
  // (within its grace) for it to set acceptDone.
  std::thread([st = st_] { acceptLoop(st); }).detach();
}

HTTPServer::~HTTPServer() { Shutdown(); }

int HTTPServer::Port() const { return st_->listener.port; }

void HTTPServer::Shutdown(std::chrono::milliseconds grace) {
  base::MutexLock lock(st_->mu);
  if (st_->cut) return;
  if (!st_->stopping) {
    st_->stopping = true;
    if (st_->wake.handle() != net::kNoSocket) st_->wake.Wake();
  }
  st_->cv.notify_all();
  // Only requests being served are waited for: a connection still sending
  // its request (or idle) is cut now, so a slow client cannot hold up the
  // process's exit.
  for (const auto& [fd, cs] : st_->conns) {
    if (cs.phase != ConnPhase::handling && cs.phase != ConnPhase::writing) net::ShutdownBoth(fd);
  }
  const auto until = Clock::now() + grace;
  while (!(st_->accept_done && st_->conns.empty())) {
    if (st_->cv.wait_until(lock, until) == std::cv_status::timeout) break;
  }
  // Requests still running after the grace are abandoned: their sockets
  // are shut so that no further byte is read or written.
  for (const auto& [fd, cs] : st_->conns) net::ShutdownBoth(fd);
  st_->cut = true;
}

}  // namespace vantrel::console
