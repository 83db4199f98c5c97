/*
 * Asks the system for the far end of a connected socket and returns its numeric IP and host-order
 * port, for IPv4 and IPv6.
 */
#include "console/socket.h"

namespace vantrel::console::net {

RemoteAddr remoteAddr(Handle fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  RemoteAddr out;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return out;
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof(buf));
    out.port = ntohs(sa->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof(buf));
    out.port = ntohs(sa->sin6_port);
  }
  // For another address family buf is still all zeros, so ip becomes empty.
  out.ip = buf;
  return out;
}

}  // namespace vantrel::console::net
