// The console server's wire format, fed from memory, and the listener and
// served responses over real sockets.

#include "console/httpwire.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/evict.h"
#include "console/httpserver.h"
#include "console/listen.h"
#include "console/net/socket.h"
#include "console/server.h"
#include "console/shell.h"
#include "testutil/loopback.h"
#include "testutil/platform.h"

namespace vantrel::console {
namespace {

using Clock = std::chrono::steady_clock;

// Hands out its input in pieces of `step` bytes and records what is written.
class FakeSource : public WireSource {
 public:
  explicit FakeSource(std::string in, size_t step = 7) : in_(std::move(in)), step_(step) {}
  bool Fill(std::string& buf, Clock::time_point) override {
    if (pos_ >= in_.size()) return false;
    size_t n = std::min(step_, in_.size() - pos_);
    buf.append(in_, pos_, n);
    pos_ += n;
    return true;
  }
  bool Write(std::string_view data, Clock::time_point) override {
    written += data;
    return true;
  }
  std::string written;

 private:
  std::string in_;
  size_t step_;
  size_t pos_ = 0;
};

ParsedRequest parse(FakeSource& src, WireReader& r, size_t maxBody = 1024) {
  const auto later = Clock::now() + std::chrono::seconds(10);
  return readRequest(r, RequestDeadlines{.headers = later, .whole = later}, maxBody, src);
}

TEST(HTTPWire, ParsesRequestsAndBodies) {
  FakeSource src(
      "GET /a%2Fb/c?x=1 HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\n\r\n"
      "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
      "PUT http://h:1/q?z HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;ext\r\nabc\r\n2\r\nde\r\n0\r\nT: "
      "1\r\n\r\n"
      "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: keep-alive, "
      "Close\r\n\r\nok");
  WireReader r(src);
  auto a = parse(src, r);
  ASSERT_EQ(a.outcome, ParseOutcome::ok);
  EXPECT_EQ(a.req.method, "GET");
  EXPECT_EQ(a.req.path, "/a/b/c");
  EXPECT_EQ(a.req.target, "/a%2Fb/c?x=1");
  EXPECT_EQ(a.req.Header("cookie"), "a=1");
  EXPECT_FALSE(a.close_after);
  auto b = parse(src, r);
  ASSERT_EQ(b.outcome, ParseOutcome::ok);
  EXPECT_EQ(b.req.body, "hello");
  auto c = parse(src, r);
  ASSERT_EQ(c.outcome, ParseOutcome::ok);
  EXPECT_EQ(c.req.target, "/q?z");
  EXPECT_EQ(c.req.body, "abcde");
  EXPECT_TRUE(src.written.empty());
  auto d = parse(src, r);
  ASSERT_EQ(d.outcome, ParseOutcome::ok);
  EXPECT_EQ(src.written, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(d.req.body, "ok");
  EXPECT_TRUE(d.close_after);
  EXPECT_EQ(parse(src, r).outcome, ParseOutcome::closed);
}

TEST(HTTPWire, RefusesAmbiguousOrBrokenRequests) {
  struct Case {
    std::string name, raw;
    int status;
  };
  std::vector<Case> cases = {
      {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n b\r\n\r\n", 400},
      {"blank before colon", "GET / HTTP/1.1\r\nA : 1\r\n\r\n", 400},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\na", 400},
      {"gzip coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"relative target", "GET a HTTP/1.1\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"control in value", std::string("GET / HTTP/1.1\r\nA: x\x01y\r\n\r\n"), 400},
      {"other expectation", "GET / HTTP/1.1\r\nExpect: magic\r\n\r\n", 417},
      {"chunk size not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       400},
      {"chunk size empty", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", 400},
      {"chunk longer than its size",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    FakeSource src(c.raw);
    WireReader r(src);
    auto p = parse(src, r);
    EXPECT_EQ(p.outcome, ParseOutcome::refused) << c.name;
    EXPECT_EQ(p.refusal.status, c.status) << c.name;
  }
}

TEST(HTTPWire, BlankLinesBeforeTheRequestLineAreSkipped) {
  for (std::string blank :
       {std::string("\r\n"), std::string("\r\n\r\n"), std::string("\n\r\n\n"), std::string(100, '\n')}) {
    FakeSource src(blank + "GET /x HTTP/1.1\r\nHost: h\r\n\r\n" + blank + "GET /y HTTP/1.1\r\n\r\n");
    WireReader r(src);
    auto a = parse(src, r);
    ASSERT_EQ(a.outcome, ParseOutcome::ok) << a.refusal.text;
    EXPECT_EQ(a.req.target, "/x");
    auto b = parse(src, r);
    ASSERT_EQ(b.outcome, ParseOutcome::ok) << b.refusal.text;
    EXPECT_EQ(b.req.target, "/y");
  }
  FakeSource endless(std::string(kMaxHeaderBytes + 2, '\n'), 1 << 16);
  WireReader r(endless);
  auto p = parse(endless, r);
  EXPECT_EQ(p.outcome, ParseOutcome::refused);
  EXPECT_EQ(p.refusal.status, 400);
}

TEST(HTTPWire, LongBodiesAreCutAndCloseTheConnection) {
  for (std::string raw : {std::string("POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\n01234567890123456789"),
                          std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n"
                                      "01234567890123456789\r\n0\r\n\r\n")}) {
    FakeSource src(raw);
    WireReader r(src);
    auto p = parse(src, r, 8);
    ASSERT_EQ(p.outcome, ParseOutcome::ok);
    EXPECT_EQ(p.req.body, "01234567");
    EXPECT_TRUE(p.truncated);
    EXPECT_TRUE(p.close_after);
  }
}

TEST(HTTPWire, HeadersOverTheLimitGet431) {
  FakeSource src("GET / HTTP/1.1\r\nA: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n", 1 << 16);
  WireReader r(src);
  auto p = parse(src, r);
  EXPECT_EQ(p.outcome, ParseOutcome::refused);
  EXPECT_EQ(p.refusal.status, 431);
}

// Bytes that arrive on a schedule in simulated time: Fill hands out the
// next piece when it is due, or gives up, as a real connection would, when
// it is due only after the deadline given.
class ScheduledSource : public WireSource {
 public:
  struct Piece {
    Clock::duration at;  // after the first byte
    std::string bytes;
  };
  ScheduledSource(Clock::time_point start, std::vector<Piece> pieces)
      : start_(start), pieces_(std::move(pieces)) {}
  bool Fill(std::string& buf, Clock::time_point deadline) override {
    if (next_ >= pieces_.size()) return false;
    const Clock::time_point due = start_ + pieces_[next_].at;
    if (due > deadline) return false;
    buf += pieces_[next_++].bytes;
    return true;
  }
  bool Write(std::string_view data, Clock::time_point deadline) override {
    written += data;
    write_deadlines.push_back(deadline);
    return true;
  }
  std::string written;
  std::vector<Clock::time_point> write_deadlines;

 private:
  Clock::time_point start_;
  std::vector<Piece> pieces_;
  size_t next_ = 0;
};

// `text` one byte every `step`, the first at `from`.
std::vector<ScheduledSource::Piece> trickle(std::string_view text, Clock::duration from,
                                            Clock::duration step) {
  std::vector<ScheduledSource::Piece> out;
  for (size_t i = 0; i < text.size(); ++i)
    out.push_back({from + step * static_cast<int>(i), std::string(1, text[i])});
  return out;
}

// The whole request, body included, is due by one deadline from its first
// byte: neither the body nor trickled bytes get a clock of their own.
TEST(HTTPWire, ARequestMustArriveWholeByItsDeadline) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::string head = "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n";
  const std::string body = "token=abcd";
  const auto join = [](std::vector<ScheduledSource::Piece> a, std::vector<ScheduledSource::Piece> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<ScheduledSource::Piece> pieces;
    ParseOutcome want;
  };
  const std::vector<Case> cases = {
      {"at once", {{seconds(0), head + body}}, ParseOutcome::ok},
      {"body a byte a second, whole after 10 s",
       join({{seconds(0), head}}, trickle(body, seconds(1), seconds(1))), ParseOutcome::ok},
      {"body stalls after its first bytes",
       {{seconds(0), head}, {seconds(1), "tok"}, {seconds(3600), "en=abcd"}},
       ParseOutcome::closed},
      {"body a byte every 2 s, due after 20 s",
       join({{seconds(0), head}}, trickle(body, seconds(2), seconds(2))), ParseOutcome::closed},
      {"headers trickled over 9 s, body within 15 s",
       join(trickle(head, seconds(0), milliseconds(9000 / static_cast<int>(head.size()))),
            {{seconds(14), body}}),
       ParseOutcome::ok},
      {"headers trickled over 9 s, body a byte a second after them",
       join(trickle(head, seconds(0), milliseconds(9000 / static_cast<int>(head.size()))),
            trickle(body, seconds(10), seconds(1))),
       ParseOutcome::closed},
      {"headers later than their own 10 s",
       join(trickle(head, seconds(0), milliseconds(200)), {{seconds(12), body}}), ParseOutcome::closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    ScheduledSource src(start, c.pieces);
    WireReader r(src);
    ParsedRequest p = readRequest(
        r, RequestDeadlines{.headers = start + seconds(10), .whole = start + seconds(15)}, 1024, src);
    EXPECT_EQ(p.outcome, c.want);
    if (c.want == ParseOutcome::ok) {
      EXPECT_EQ(p.req.body, body);
    }
    EXPECT_EQ(src.written, "");  // a request cut off is not answered
  }
}

// The interim answer to "Expect: 100-continue" is no way to stretch the
// request's deadline.
TEST(HTTPWire, ContinueIsWrittenWithinTheRequestsDeadline) {
  const Clock::time_point start = Clock::now();
  const std::string head = "POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  ScheduledSource src(start, {{std::chrono::seconds(0), head}, {std::chrono::seconds(1), "ok"}});
  WireReader r(src);
  const auto whole = start + std::chrono::seconds(15);
  ParsedRequest p = readRequest(
      r, RequestDeadlines{.headers = start + std::chrono::seconds(10), .whole = whole}, 1024, src);
  ASSERT_EQ(p.outcome, ParseOutcome::ok);
  EXPECT_EQ(src.written, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(src.write_deadlines.size(), 1u);
  EXPECT_LE(src.write_deadlines[0], whole);
}

TEST(HTTPWire, WritesResponsesAsSet) {
  Request get, head;
  get.method = "GET";
  head.method = "HEAD";
  Response res;
  res.status = 200;
  res.SetContent("body", "text/plain");
  res.headers.emplace("X-Evil", "a\r\nSet-Cookie: x=1");
  FakeSource out("");
  ASSERT_TRUE(writeResponse(out, get, res, false, Clock::now() + std::chrono::seconds(1)));
  EXPECT_TRUE(out.written.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(out.written.find("\r\nContent-Length: 4\r\n"), std::string::npos);
  EXPECT_EQ(out.written.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(out.written.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(out.written.ends_with("\r\n\r\nbody"));
  FakeSource outHead("");
  ASSERT_TRUE(writeResponse(outHead, head, res, true, Clock::now() + std::chrono::seconds(1)));
  EXPECT_NE(outHead.written.find("Content-Length: 4\r\nConnection: close\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(outHead.written.ends_with("\r\n\r\n"));
}

// The console served on 127.0.0.1 at a port of the system's choosing,
// until `ctx` ends.
base::Result<UIServing> serveTestUI(const base::Context& ctx) {
  Config cfg{.url = "https://forge.example", .ui_listen = "127.0.0.1:0", .language = ""};
  return serveUI(ctx, newWebUI("vrui_" + std::string(48, 'a'), cfg), "127.0.0.1:0", {});
}

// Sends all of `data` in one call; false when the system took less.
bool sendAll(const net::Socket& s, std::string_view data) {
  return net::Send(s.get(), data.data(), data.size()) == static_cast<std::ptrdiff_t>(data.size());
}

// Reads into `got` until it ends with `suffix` or the server closes;
// false when `within` passes first.
bool readUntil(net::Handle fd, std::string& got, std::string_view suffix, std::chrono::milliseconds within) {
  auto deadline = Clock::now() + within;
  while (suffix.empty() || !got.ends_with(suffix)) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (net::Poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    std::ptrdiff_t n = net::Recv(fd, buf, sizeof(buf));
    if (n <= 0) return suffix.empty();
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST(HTTPServe, NoCompressionNoRangesDualStack) {
  bool haveV6 = [] {
    if (!net::Init().ok()) return false;
    net::Socket sock(::socket(AF_INET6, SOCK_STREAM, 0));
    if (!sock.valid()) return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    return ::bind(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  }();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  Config cfg{.url = "https://forge.example", .ui_listen = ":0", .language = ""};
  auto serving = serveUI(ctx, newWebUI("vrui_" + std::string(48, 'a'), cfg), ":0", {});
  ASSERT_TRUE(serving.ok()) << serving.error().Message();
  int port = serving->Port();
  for (std::string path : {"/docs", "/assets/style.css"}) {
    SCOPED_TRACE(path);
    std::string resp = testutil::RoundTrip(AF_INET, port,
                                           "GET " + path +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, br\r\n"
                                               "Range: bytes=0-9\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(resp.starts_with("HTTP/1.1 200 OK\r\n")) << resp.substr(0, 200);
    EXPECT_EQ(resp.find("Content-Encoding"), std::string::npos);
    EXPECT_EQ(resp.find("Content-Range"), std::string::npos);
    size_t split = resp.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    size_t cl = resp.find("Content-Length: ");
    ASSERT_NE(cl, std::string::npos);
    EXPECT_EQ(std::stoul(resp.substr(cl + 16)), resp.size() - split - 4);
    EXPECT_GT(resp.size() - split - 4, 10u);
  }
  std::string bad = testutil::RoundTrip(
      AF_INET, port,
      "GET /healthz HTTP/1.1\r\nHost: localhost\r\nRange: bytes=zz\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(bad.starts_with("HTTP/1.1 200 OK\r\n")) << bad;
  EXPECT_TRUE(bad.ends_with("\r\n\r\nok\n"));
  if (haveV6) {
    std::string v6 = testutil::RoundTrip(AF_INET6, port,
                                         "GET /healthz HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(v6.ends_with("\r\n\r\nok\n")) << v6;
  }
  // A refused request still carries the security headers.
  std::string refused = testutil::RoundTrip(AF_INET, port, "GET / HTTP/1.1\r\nA : b\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 ")) << refused;
  EXPECT_NE(refused.find("X-Frame-Options: DENY"), std::string::npos);
  cancel();
  serving->Wait();
}

TEST(Listen, AddressForms) {
  auto any = listenTCP(":0");
  ASSERT_TRUE(any.ok()) << any.error().Message();
  EXPECT_GT(any->port, 0);
  auto taken = listenTCP("127.0.0.1:" + std::to_string(any->port));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().Message(),
            "listen tcp 127.0.0.1:" + std::to_string(any->port) + ": bind: address already in use");
  for (std::string addr : {"127.0.0.1", "a:b:1", "[::1:5", "127.0.0.1:-1"}) {
    EXPECT_FALSE(listenTCP(addr).ok()) << addr;
  }
}

// A keep-alive connection waiting for its next request does not hold up
// the end of serving: it is closed at once, long before the grace ends.
TEST(HTTPServe, ShutdownClosesIdleConnectionsAtOnce) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto serving = serveTestUI(ctx);
  ASSERT_TRUE(serving.ok()) << serving.error().Message();
  net::Socket idle = testutil::ConnectLoopback(AF_INET, serving->Port());
  ASSERT_TRUE(idle.valid());
  const std::string req = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(sendAll(idle, req));
  std::string got;
  ASSERT_TRUE(readUntil(idle.get(), got, "\r\n\r\nok\n", std::chrono::seconds(10))) << got;
  EXPECT_EQ(got.find("Connection: close"), std::string::npos) << got;
  auto start = Clock::now();
  cancel();
  serving->Wait();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  std::string after;
  EXPECT_TRUE(readUntil(idle.get(), after, "", std::chrono::seconds(5)));
  EXPECT_EQ(after, "");
}

// Loopback clients must name this machine in Host, also when the console
// listens on every address: a page on a rebound host name reaches the
// wildcard listener through 127.0.0.1 just as well.
TEST(HTTPServe, LoopbackClientsMustNameTheMachine) {
  for (std::string listen : {"127.0.0.1:0", ":0"}) {
    SCOPED_TRACE(listen);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    Config cfg{.url = "https://forge.example", .ui_listen = listen, .language = ""};
    auto serving = serveUI(ctx, newWebUI("vrui_" + std::string(48, 'a'), cfg), listen, {});
    ASSERT_TRUE(serving.ok()) << serving.error().Message();
    const int port = serving->Port();
    struct Case {
      std::string head;
      std::string status;
    };
    const std::vector<Case> cases = {
        {"GET /healthz HTTP/1.1\r\nHost: localhost:" + std::to_string(port), "200 OK"},
        {"GET /healthz HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port),
         "421 Misdirected Request"},
        {"GET /healthz HTTP/1.1", "421 Misdirected Request"},
        {"GET /healthz HTTP/1.0", "421 Misdirected Request"},
        {"GET http://localhost/healthz HTTP/1.1\r\nHost: attacker.example", "421 Misdirected Request"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.head);
      std::string got = testutil::RoundTrip(AF_INET, port, c.head + "\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status + "\r\n")) << got;
    }
    cancel();
    serving->Wait();
  }
}

// Idle keep-alive connections cannot lock anyone out: with every place
// taken, a new client closes the connection idle longest and is answered,
// while a connection in the middle of a request keeps its place.
TEST(HTTPServe, IdleConnectionsMakeRoomForANewClient) {
  // The closed connection's thread learns of it when its wait for the next
  // request wakes on the shut socket; under wine, WSAPoll does not wake
  // for a shutdown from another thread, so the newcomer waits for that
  // connection's idle limit (120 s) instead.
  VANTREL_SKIP_ON_WINDOWS("WSAPoll under wine does not wake when another thread shuts the socket down");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto serving = serveTestUI(ctx);
  ASSERT_TRUE(serving.ok()) << serving.error().Message();
  const int port = serving->Port();
  const std::string req = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  // The oldest connection is half-way through its request's headers.
  net::Socket midRequest = testutil::ConnectLoopback(AF_INET, port);
  ASSERT_TRUE(midRequest.valid());
  ASSERT_TRUE(sendAll(midRequest, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  std::vector<net::Socket> idle;
  for (size_t i = 0; i < kMaxConnections + 2; ++i) {
    idle.push_back(testutil::ConnectLoopback(AF_INET, port));
    ASSERT_TRUE(idle.back().valid()) << i;
    ASSERT_TRUE(sendAll(idle.back(), req)) << i;
  }

  net::Socket op = testutil::ConnectLoopback(AF_INET, port);
  ASSERT_TRUE(op.valid());
  ASSERT_TRUE(sendAll(op, req));
  std::string got;
  EXPECT_TRUE(readUntil(op.get(), got, "\r\n\r\nok\n", std::chrono::seconds(30))) << got;

  // The one mid-request was left alone and is answered when it finishes
  // (checked first: its headers are due 10 s after it connected).
  ASSERT_TRUE(sendAll(midRequest, "\r\n"));
  std::string mid;
  EXPECT_TRUE(readUntil(midRequest.get(), mid, "\r\n\r\nok\n", std::chrono::seconds(10))) << mid;
  // Room for the three idle clients beyond the limit and the operator was
  // made by closing idle ones, each after its answer. Which ones depends
  // on when their threads began to wait, so they are counted, not named.
  size_t closed = 0;
  for (const auto& s : idle) {
    std::string got_here;
    for (;;) {
      pollfd p{s.get(), POLLIN, 0};
      if (net::Poll(&p, 1, 0) <= 0) break;  // open, nothing more to read
      char buf[4096];
      std::ptrdiff_t n = net::Recv(s.get(), buf, sizeof(buf));
      if (n <= 0) {
        EXPECT_TRUE(got_here.empty() || got_here.ends_with("\r\n\r\nok\n")) << got_here;
        ++closed;
        break;
      }
      got_here.append(buf, static_cast<size_t>(n));
    }
  }
  EXPECT_GE(closed, 4u);
  cancel();
  serving->Wait();
}

// Nor can requests that stall part-way: with every place taken by sign-ins
// whose bodies never come, a new client closes the oldest once it is late
// and is answered well before any stalled request reaches its own
// deadline; the requests closed get no answer.
TEST(HTTPServe, StalledRequestsMakeRoomForANewClient) {
  VANTREL_SKIP_ON_WINDOWS("WSAPoll under wine does not wake when another thread shuts the socket down");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto serving = serveTestUI(ctx);
  ASSERT_TRUE(serving.ok()) << serving.error().Message();
  const int port = serving->Port();
  const std::string stall =
      "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 100000\r\n\r\ntoken=";
  std::vector<net::Socket> stalled;
  for (size_t i = 0; i < kMaxConnections; ++i) {
    stalled.push_back(testutil::ConnectLoopback(AF_INET, port));
    ASSERT_TRUE(stalled.back().valid()) << i;
    ASSERT_TRUE(sendAll(stalled.back(), stall)) << i;
  }

  net::Socket op = testutil::ConnectLoopback(AF_INET, port);
  ASSERT_TRUE(op.valid());
  ASSERT_TRUE(sendAll(op, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string got;
  // Stalled requests time out after kRequestTime; the answer must not
  // have waited for that.
  EXPECT_TRUE(readUntil(op.get(), got, "\r\n\r\nok\n",
                        std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTime - kLateAfter)))
      << got;

  size_t closed = 0;
  for (const auto& s : stalled) {
    pollfd p{s.get(), POLLIN, 0};
    if (net::Poll(&p, 1, 0) <= 0) continue;  // still waiting for its body
    char buf[4096];
    EXPECT_LE(net::Recv(s.get(), buf, sizeof(buf)), 0) << "a stalled request was answered";
    ++closed;
  }
  EXPECT_GE(closed, 1u);
  EXPECT_LT(closed, stalled.size());  // one place was needed, not all of them
  cancel();
  serving->Wait();
}

// Nobody can listen beside the console on its port, whether binding the
// same address or the wildcard, with or without SO_REUSEADDR (on Windows
// that option would otherwise let another process take the port).
TEST(Listen, PortCannotBeShared) {
  for (std::string ours : {"127.0.0.1:0", ":0"}) {
    auto l = listenTCP(ours);
    ASSERT_TRUE(l.ok()) << l.error().Message();
    struct Case {
      const char* name;
      uint32_t addr;
      bool reuse;
    };
    for (const Case& c :
         {Case{"same address", INADDR_LOOPBACK, false}, Case{"same address, reuse", INADDR_LOOPBACK, true},
          Case{"wildcard", INADDR_ANY, false}, Case{"wildcard, reuse", INADDR_ANY, true}}) {
      SCOPED_TRACE(ours + " / " + c.name);
      net::Socket other(::socket(AF_INET, SOCK_STREAM, 0));
      ASSERT_TRUE(other.valid());
      if (c.reuse) {
        ASSERT_TRUE(net::SetOption(other.get(), SOL_SOCKET, SO_REUSEADDR, 1));
      }
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(l->port));
      sa.sin_addr.s_addr = htonl(c.addr);
      bool bound = ::bind(other.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      EXPECT_FALSE(bound && ::listen(other.get(), 1) == 0);
    }
  }
}

}  // namespace
}  // namespace vantrel::console
