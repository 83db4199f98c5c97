#pragma once

// The socket calls of the console's listener and server that differ
// between POSIX sockets and Winsock (socket_posix.cpp,
// socket_windows.cpp): the handle type and closing it, non-blocking and
// non-inherited sockets, waiting (poll / WSAPoll), error codes and their
// text. Addresses and their calls (bind, listen, getaddrinfo, inet_ntop)
// are the same in both and are used directly from the system headers
// included here.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <string>
#include <utility>

#include "base/error.h"

namespace vantrel::console::net {

#if defined(_WIN32)
using Handle = SOCKET;
inline constexpr Handle kNoSocket = INVALID_SOCKET;
#else
using Handle = int;
inline constexpr Handle kNoSocket = -1;
#endif

void CloseSocket(Handle h);

// Owns a socket and closes it when it goes out of scope.
class Socket {
 public:
  Socket() = default;
  explicit Socket(Handle h) : h_(h) {}
  Socket(Socket&& o) noexcept : h_(std::exchange(o.h_, kNoSocket)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, kNoSocket);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Reset(); }

  Handle get() const { return h_; }
  bool valid() const { return h_ != kNoSocket; }
  Handle Release() { return std::exchange(h_, kNoSocket); }
  void Reset() {
    if (h_ != kNoSocket) CloseSocket(h_);
    h_ = kNoSocket;
  }

 private:
  Handle h_ = kNoSocket;
};

// Readies the socket library (WSAStartup on Windows, once per process;
// nothing on POSIX). Later calls return the first call's outcome.
base::Error Init();

// The calling thread's last socket error (errno, WSAGetLastError).
int LastError();
// The system's text for a socket error, as strerror writes it
// ("Address already in use"); Winsock's common codes read the same.
std::string ErrorText(int e);
// The text for a failed bind. Windows reports a port that another socket
// holds for exclusive use (see SetListenerAddressRules) as WSAEACCES;
// that reads as on POSIX, "Address already in use".
std::string BindErrorText(int e);
// The text for a getaddrinfo result.
std::string LookupErrorText(int rc);

bool Interrupted(int e);
bool WouldBlock(int e);
// An accept failure that concerns one connection or passes with time.
bool AcceptTemporary(int e);
// An accept failure for want of descriptors or memory: worth a pause
// before the next try.
bool OutOfResources(int e);

// A new stream socket: non-blocking, not inherited by child processes.
// Invalid on failure (LastError says why).
Socket OpenStream(int family);
// Accepts a connection as a non-blocking, non-inherited socket; invalid
// on failure (LastError says why).
Socket Accept(Handle listener);

// Sets an integer option; false on failure.
bool SetOption(Handle h, int level, int name, int value);
// Sets the address rules of a listening socket before bind. POSIX:
// SO_REUSEADDR, so a restarted runner binds while old connections
// linger in TIME_WAIT (it never allows two listeners on one address).
// Windows: SO_EXCLUSIVEADDRUSE, so no other socket, of this process or
// another, can bind the same port, even to a more specific address;
// Windows' SO_REUSEADDR would allow exactly that and is never set.
bool SetListenerAddressRules(Handle h);

// recv and send; -1 on failure (LastError says why). Sending never
// raises SIGPIPE.
std::ptrdiff_t Recv(Handle h, char* buf, size_t n);
std::ptrdiff_t Send(Handle h, const char* data, size_t n);

// Waits on `items` (POLLIN, POLLOUT) for up to timeoutMs; as poll(2).
int Poll(pollfd* items, size_t n, int timeoutMs);

// One end of a connection: its address as text and its port; empty and 0
// when the socket cannot say (remoteaddr.cpp). An IPv4 client of a
// dual-stack socket reads as "::ffff:a.b.c.d".
struct Endpoint {
  std::string ip;
  int port = 0;
};
Endpoint remoteAddr(Handle fd);  // the peer
Endpoint localAddr(Handle fd);   // the address the connection came in on

// Ends both directions of a connection; a thread blocked on it wakes.
void ShutdownBoth(Handle h);

// A handle that Poll sees readable, for good, once Wake has been called:
// it wakes every thread that waits on it. Linux: an eventfd; Windows
// (WSAPoll waits on sockets only): a UDP socket on 127.0.0.1 connected to
// itself, so it takes datagrams from itself alone.
class Waker {
 public:
  Waker() = default;
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker();

  base::Error Open();
  Handle handle() const { return h_; }
  void Wake();

 private:
  Handle h_ = kNoSocket;
};

}  // namespace vantrel::console::net
