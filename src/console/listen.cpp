#include "console/listen.h"

#include <charconv>
#include <string>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/strings.h"

namespace vantrel::console {
namespace {

constexpr int kBacklog = 128;

struct HostPort {
  std::string host;  // without brackets; empty: every address
  int port = 0;
};

// Splits at the last colon, so the colons inside a bracketed IPv6 host stay with the host:
// "[::1]:8765" gives "::1" and 8765. A bare "::1" splits into host ":" and port "1" and is
// refused, so an IPv6 address needs its brackets.
base::Result<HostPort> splitAddress(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Errorf("listen tcp %s: missing port in address", address);
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with("[")) {
    if (!host.ends_with("]")) return base::Errorf("listen tcp %s: missing ']' in address", address);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return base::Errorf("listen tcp %s: too many colons in address", address);
  }
  int n = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The end check refuses trailing text: "80x" parses as 80 but stops at the x. A number too large
  // for int is reported through ec, while 70000 parses and then fails the range check.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 0 || n > 65535) {
    return base::Errorf("listen tcp %s: invalid port %q", address, port);
  }
  return HostPort{std::string(host), n};
}

std::string lastErrorText() { return base::LowerFirstLetter(net::ErrorText(net::LastError())); }

// Binds and listens on one socket address.
base::Result<net::Socket> bindListen(std::string_view address, int family, const sockaddr* sa, socklen_t len,
                                     bool dualStack) {
  net::Socket fd = net::OpenStream(family);
  if (!fd.valid()) return base::Errorf("listen tcp %s: socket: %s", address, lastErrorText());
  if (!net::SetListenerAddressRules(fd.get())) {
    return base::Errorf("listen tcp %s: setsockopt: %s", address, lastErrorText());
  }
  if (family == AF_INET6) net::SetOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, dualStack ? 0 : 1);
  if (::bind(fd.get(), sa, len) != 0) {
    return base::Errorf("listen tcp %s: bind: %s", address,
                        base::LowerFirstLetter(net::BindErrorText(net::LastError())));
  }
  if (::listen(fd.get(), kBacklog) != 0)
    return base::Errorf("listen tcp %s: listen: %s", address, lastErrorText());
  return fd;
}

int boundPort(net::Handle fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

base::Result<net::Socket> listenEverywhere(std::string_view address, int port) {
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  any6.sin6_port = htons(static_cast<uint16_t>(port));
  auto v6 = bindListen(address, AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof(any6), true);
  if (v6) return v6;
  // A host without IPv6 refuses the socket itself; anything else (such as
  // the port being taken) is the answer.
  if (v6.error().Message().find(": socket: ") == std::string::npos) return v6.error();
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  any4.sin_port = htons(static_cast<uint16_t>(port));
  return bindListen(address, AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof(any4), false);
}

base::Result<net::Socket> listenHost(std::string_view address, const HostPort& hp) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(hp.port);
  if (int rc = ::getaddrinfo(hp.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Errorf("listen tcp %s: lookup %s: %s", address, hp.host, net::LookupErrorText(rc));
  }
  base::ScopeExit free_found([found] { ::freeaddrinfo(found); });
  // Prefer an IPv4 address for a name that has both, as "localhost" does.
  const addrinfo* pick = found;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  return bindListen(address, pick->ai_family, pick->ai_addr, pick->ai_addrlen, false);
}

}  // namespace

base::Result<Listener> listenTCP(std::string_view address) {
  auto hp = splitAddress(address);
  if (!hp) return hp.error();
  if (auto err = net::Init(); !err.ok()) return base::Errorf("listen tcp %s: %w", address, err);
  auto fd = hp->host.empty() ? listenEverywhere(address, hp->port) : listenHost(address, *hp);
  if (!fd) return fd.error();
  Listener l;
  // Asked of the socket because a requested port of 0 lets the system choose, and done before the
  // move empties fd.
  l.port = boundPort(fd->get());
  l.sock = std::move(*fd);
  return l;
}

}  // namespace vantrel::console
