/*
 * Asks the system for the address at either end of a connected socket and turns the raw sockaddr
 * into text plus a host-order port. Both lookups share one converter and give an empty Endpoint
 * when the call fails.
 */
#include "console/net/socket.h"

namespace vantrel::console::net {
namespace {

Endpoint endpoint(const sockaddr_storage& ss) {
  Endpoint out;
  // Zero-filled, so a family other than IPv4 or IPv6 leaves ip empty and port 0.
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof(buf));
    out.port = ntohs(sa->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof(buf));
    out.port = ntohs(sa->sin6_port);
  }
  out.ip = buf;
  return out;
}

}  // namespace

Endpoint remoteAddr(Handle fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return endpoint(ss);
}

Endpoint localAddr(Handle fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return endpoint(ss);
}

}  // namespace vantrel::console::net
