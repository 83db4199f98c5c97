#pragma once

// Raw HTTP over the loopback address, for tests that must send bytes no
// client library would (two Host headers, a malformed line) and read the
// answer as it was written.

#include <gtest/gtest.h>

#include <string>

#include "console/net/socket.h"

namespace vantrel::testutil {

// A blocking client socket connected to the loopback address of `family`
// at `port`; invalid when the connection fails.
inline console::net::Socket ConnectLoopback(int family, int port) {
  EXPECT_TRUE(console::net::Init().ok());
  console::net::Socket sock(::socket(family, SOCK_STREAM, 0));
  EXPECT_TRUE(sock.valid());
  int rc;
  if (family == AF_INET) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  } else {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    sa.sin6_addr = in6addr_loopback;
    rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }
  if (rc != 0) sock.Reset();
  return sock;
}

// Sends raw bytes to the loopback address at `port` and reads until the
// server closes.
inline std::string RoundTrip(int family, int port, const std::string& request) {
  console::net::Socket sock = ConnectLoopback(family, port);
  std::string got;
  if (sock.valid()) {
    EXPECT_EQ(console::net::Send(sock.get(), request.data(), request.size()),
              static_cast<std::ptrdiff_t>(request.size()));
    char buf[4096];
    for (std::ptrdiff_t n; (n = console::net::Recv(sock.get(), buf, sizeof(buf))) > 0;)
      got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace vantrel::testutil
