#pragma once

// The console's TCP listener.
//
// Address forms, as the configuration's `ui_listen` gives them:
//   "127.0.0.1:8765"  one IPv4 address
//   "[::1]:8765"      one IPv6 address
//   "localhost:8765"  a host name, resolved once (its first address)
//   ":8765"           every local address, IPv4 and IPv6 alike (one
//                     dual-stack socket; IPv4 alone where the host has no
//                     IPv6)
// The port is a decimal number from 0 to 65535; 0 picks a free port.

#include <string_view>

#include "base/error.h"
#include "console/net/socket.h"

namespace vantrel::console {

struct Listener {
  net::Socket sock;  // listening, not inherited by children, non-blocking
  int port = 0;      // the port actually bound
};

// Opens a listening socket on `address`. Errors read like
// "listen tcp 127.0.0.1:8765: bind: address already in use" and
// "listen tcp 127.0.0.1: missing port in address". An address another
// socket listens on stays refused: POSIX sockets do not set SO_REUSEPORT,
// Windows ones take the port for exclusive use (see socket.h).
base::Result<Listener> listenTCP(std::string_view address);

}  // namespace vantrel::console
